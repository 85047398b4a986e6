// Feature-flag fetch. The app gathers the request context (platform, version, install) and
// keeps the local cache record; this file only talks to the backend.
import { apiBase } from './base';
import { fetchWithDeadline, readJson } from './http';

export const FLAGS_FETCH_TIMEOUT_MS = 4000;

export interface FlagsRequestContext {
  platform: string;
  installSource: string;
  track: string;
  appVersion: string;
  installId: string;
  osVersion: string;
  installer: string;
}

/** Body of GET /v1/flags; the ETag response header names this version of it. */
export interface FlagsResponse {
  schema_version: 1;
  config_version: number;
  flags: Record<string, unknown>;
  ttl_s?: number;
}

export type FlagsFetchResult =
  | { kind: 'ok'; flags: unknown; etag: string; configVersion: number; ttlS: number }
  | { kind: 'not_modified' }
  | { kind: 'error' };

function digitsOr0(part: string | undefined): string {
  return part !== undefined && /^[0-9]+$/.test(part) ? part : '0';
}

export function flagsContextHash(platform: string, installSource: string, track: string, appVersion: string): string {
  let v = appVersion.trim();
  if (v.startsWith('v')) v = v.slice(1);
  v = v.split('+')[0].split('-')[0];
  const parts = v.split('.');
  const text = [platform, installSource, track, `${digitsOr0(parts[0])}.${digitsOr0(parts[1])}`].join('|');
  let h = 5381;
  for (let i = 0; i < text.length; i++) h = (Math.imul(h, 33) + text.charCodeAt(i)) >>> 0;
  return h.toString(16).padStart(8, '0');
}

export function flagsUrl(base: string, ctx: FlagsRequestContext): string {
  const b = base.endsWith('/') ? base.slice(0, -1) : base;
  const params = new URLSearchParams();
  params.set('schema', '1');
  params.set('platform', ctx.platform);
  params.set('app_version', ctx.appVersion);
  params.set('install_source', ctx.installSource);
  params.set('track', ctx.track);
  params.set('os_version', ctx.osVersion);
  params.set('installer', ctx.installer);
  return `${b}/v1/flags?${params.toString()}`;
}

/** Never throws: every failure is {kind: "error"}. */
export async function fetchFlags(etag: string | null, ctx: FlagsRequestContext): Promise<FlagsFetchResult> {
  try {
    const headers: Record<string, string> = { Accept: 'application/json', 'X-Install-Id': ctx.installId };
    if (etag) headers['If-None-Match'] = etag;
    const { res, body, bodyOk } = await fetchWithDeadline(
      flagsUrl(apiBase(), ctx),
      { method: 'GET', headers },
      FLAGS_FETCH_TIMEOUT_MS,
      // A 304 has no body to read.
      (r) => (r.status === 304 ? Promise.resolve(null) : readJson(r))
    );
    if (res.status === 304) return { kind: 'not_modified' };
    if (!res.ok || !bodyOk || !body || typeof body !== 'object') return { kind: 'error' };
    // Checked member by member below before it is trusted as a FlagsResponse.
    const b = body as Partial<Record<keyof FlagsResponse, unknown>>;
    if (b.schema_version !== 1 || !Number.isInteger(b.config_version)) return { kind: 'error' };
    if (!b.flags || typeof b.flags !== 'object' || Array.isArray(b.flags)) return { kind: 'error' };
    const ttl = typeof b.ttl_s === 'number' && b.ttl_s > 0 && Number.isFinite(b.ttl_s) ? b.ttl_s : 60;
    return {
      kind: 'ok',
      flags: b.flags,
      etag: res.headers.get('ETag') ?? '',
      configVersion: b.config_version as number,
      ttlS: ttl
    };
  } catch {
    return { kind: 'error' };
  }
}
