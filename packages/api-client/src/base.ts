// Where the backend is: the build's base address, a loopback fall-back for development, and
// the developer's choice of staging or production.
import { buildSetting, PRODUCTION_API_BASE, STAGING_API_BASE } from '$shared/lib/platform/build-settings';

export const DEFAULT_API_BASE = 'http://127.0.0.1:8787';

export const API_SERVER_BASES = Object.freeze({
  stg: STAGING_API_BASE,
  prod: PRODUCTION_API_BASE
}) as Readonly<Record<'stg' | 'prod', string>>;

export type ApiServer = keyof typeof API_SERVER_BASES;

function stripOneSlash(text: string): string {
  return text.endsWith('/') ? text.slice(0, -1) : text;
}

export function buildApiBase(): string {
  const base = stripOneSlash((buildSetting('API_BASE') ?? '').trim());
  return base === '' ? DEFAULT_API_BASE : base;
}

let override: ApiServer | null = null;

export function setApiServerOverride(server: unknown): void {
  override =
    typeof server === 'string' && Object.prototype.hasOwnProperty.call(API_SERVER_BASES, server)
      ? (server as ApiServer)
      : null;
}

export function apiBase(): string {
  return override ? API_SERVER_BASES[override] : buildApiBase();
}

let getBaseUrl: (() => string) | null = null;

export function configureApiClient(options: { getBaseUrl: () => string }): void {
  getBaseUrl = options.getBaseUrl;
}

export function configuredApiBase(): string {
  if (!getBaseUrl) throw new Error('@keyloft/api-client: call configureApiClient() first');
  return stripOneSlash(getBaseUrl());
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

configureApiClient({ getBaseUrl: apiBase });
