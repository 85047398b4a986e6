// The flags' local cache record: the last answer of the backend, kept across runs with the
// context it was fetched for.
import type { StorageLike } from '../backend';
import { mergeValidFlags, type FlagValues } from './definitions';

export const FLAGS_CACHE_KEY = 'keyloft.flags.v1';

export interface FlagsCacheRecord {
  fetched_at: string;
  etag: string;
  config_version: number;
  schema_version: 1;
  ctx_hash: string;
  flags: Partial<FlagValues>;
}

export function readFlagsCache(storage: StorageLike | null): FlagsCacheRecord | null {
  if (!storage) return null;
  let raw: unknown;
  try {
    const text = storage.getItem(FLAGS_CACHE_KEY);
    if (text === null || text === undefined) return null;
    raw = JSON.parse(text);
  } catch {
    return null;
  }
  if (!raw || typeof raw !== 'object' || Array.isArray(raw)) return null;
  const r = raw as Record<string, unknown>;
  const cv = r.config_version;
  if (typeof cv !== 'number' || !Number.isInteger(cv) || cv < 0) return null;
  if (r.schema_version !== 1) return null;
  if (typeof r.ctx_hash !== 'string' || r.ctx_hash === '') return null;
  return {
    fetched_at: typeof r.fetched_at === 'string' ? r.fetched_at : '',
    etag: typeof r.etag === 'string' ? r.etag : '',
    config_version: cv,
    schema_version: 1,
    ctx_hash: r.ctx_hash,
    flags: mergeValidFlags(r.flags, {})
  };
}

export function writeFlagsCache(storage: StorageLike | null, record: FlagsCacheRecord): void {
  if (!storage) return;
  try {
    const ordered = {
      fetched_at: record.fetched_at,
      etag: record.etag,
      config_version: record.config_version,
      schema_version: record.schema_version,
      ctx_hash: record.ctx_hash,
      flags: record.flags
    };
    storage.setItem(FLAGS_CACHE_KEY, JSON.stringify(ordered));
  } catch {
    // a full or missing storage only costs the cache
  }
}
