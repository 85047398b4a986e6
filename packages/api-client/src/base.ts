// Where the backend is: the base address the app hands in, a loopback fall-back for
// development, and the developer's choice of staging or production. The client reads no build
// settings of its own: the app installs them with configureApiClient before its first request.

export const PRODUCTION_API_BASE = 'https://api.keyloft.app';
export const STAGING_API_BASE = 'https://api.stg.keyloft.app';
export const DEFAULT_API_BASE = 'http://127.0.0.1:8787';

export const API_SERVER_BASES = Object.freeze({
  stg: STAGING_API_BASE,
  prod: PRODUCTION_API_BASE
}) as Readonly<Record<'stg' | 'prod', string>>;

export type ApiServer = keyof typeof API_SERVER_BASES;

/** What the app tells the client about itself. */
export interface ApiClientHooks {
  /** The base address this build was made for; empty means the loopback development backend. */
  getBaseUrl: () => string;
}

let hooks: ApiClientHooks | null = null;

export function configureApiClient(options: ApiClientHooks): void {
  hooks = options;
}

function stripOneSlash(text: string): string {
  return text.endsWith('/') ? text.slice(0, -1) : text;
}

/** The build's own base address, without the developer's override. */
export function buildApiBase(): string {
  if (!hooks) throw new Error('@keyloft/api-client: call configureApiClient() first');
  const base = stripOneSlash((hooks.getBaseUrl() ?? '').trim());
  return base === '' ? DEFAULT_API_BASE : base;
}

let override: ApiServer | null = null;

export function setApiServerOverride(server: unknown): void {
  override =
    typeof server === 'string' && Object.prototype.hasOwnProperty.call(API_SERVER_BASES, server)
      ? (server as ApiServer)
      : null;
}

/** The address every request goes to. */
export function apiBase(): string {
  return override ? API_SERVER_BASES[override] : buildApiBase();
}

export function configuredApiBase(): string {
  return stripOneSlash(apiBase());
}

function hostOf(address: string): string | null {
  try {
    return new URL(address).hostname.toLowerCase();
  } catch {
    return null;
  }
}

export function analyticsEnvironment(base: string): 'stg' | 'prod' | undefined {
  const host = hostOf(base);
  if (!host) return undefined;
  if (host === hostOf(STAGING_API_BASE)) return 'stg';
  const prod = hostOf(PRODUCTION_API_BASE);
  if (host === prod || host === `www.${prod}`) return 'prod';
  return undefined;
}
