// The update manifest ("downloads.json") as the pages read it: the build that fits this
// installation per track, the state of each track, and the one check the About section and the
// start-up mark run. Nothing here throws: a malformed entry is absent, a failed fetch an error
// result. The fetch has a deadline so that a stalled server ends as "network", not as a
// check that never finishes.
import { fetchWithDeadline, readJson } from '@keyloft/api-client';
import { buildSetting } from '../platform';
import { UPDATE_TRACKS, type UpdateTrack } from '../platform';
import { isKnownLocalVersion, isVersionOlder } from './version';

export const DEFAULT_DOWNLOADS_MANIFEST_URL = 'https://keyloft.app/downloads/downloads.json';
/** Like the backend search: long enough for a slow link, short enough to end "Checking…". */
export const MANIFEST_FETCH_TIMEOUT_MS = 20000;

export type UpdateSigning = 'release' | 'debug';

export interface UpdateLeaf {
  url: string;
  bytes: number | null;
  sha256: string | null;
  version: string;
  signing: UpdateSigning | null;
  builtAt: string | null;
  path: string;
}

export interface UpdateBuilding {
  path: string;
  startedAt: string;
}

export interface PendingUpdate {
  url: string;
  sha256: string | null;
  bytes: number | null;
  version: string;
  signing: UpdateSigning | null;
  platform: string;
  arch: string;
  edition: string;
  path: string;
  track: string;
}

export interface UpdateTrackStatus {
  track: UpdateTrack;
  leaf: UpdateLeaf | null;
  building: UpdateBuilding | null;
  newerThanLocal: boolean;
  pending: PendingUpdate | null;
}

export type UpdateCheckResult =
  | { kind: 'building'; path: string; startedAt: string; tracks: UpdateTrackStatus[]; currentTrack: string }
  | {
      kind: 'available';
      localVersion: string;
      pending: PendingUpdate;
      tracks: UpdateTrackStatus[];
      currentTrack: string;
    }
  | {
      kind: 'upToDate';
      localVersion: string;
      remoteVersion: string;
      tracks: UpdateTrackStatus[];
      currentTrack: string;
    }
  | { kind: 'error'; reason: 'unknown' | 'noLeaf'; tracks: UpdateTrackStatus[]; currentTrack: string }
  | { kind: 'error'; reason: 'network' | 'parse' };

export interface UpdateVariant {
  edition: string;
  platform: string;
  arch: string;
}

export interface UpdateCheckOptions extends UpdateVariant {
  localVersion: string;
  currentTrack?: string;
  manifestUrl?: string;
  fetchFn?: typeof fetch;
  timeoutMs?: number;
}

type Obj = Record<string, unknown>;

function obj(value: unknown): Obj | null {
  return value !== null && typeof value === 'object' && !Array.isArray(value) ? (value as Obj) : null;
}

function text(value: unknown): string | null {
  if (typeof value !== 'string') return null;
  const t = value.trim();
  return t === '' ? null : t;
}

export function downloadsManifestUrl(): string {
  return text(buildSetting('DOWNLOADS_URL')) ?? DEFAULT_DOWNLOADS_MANIFEST_URL;
}

/** An absolute address is kept; a path is read against the manifest's origin. */
export function resolveManifestUrl(url: string, manifestUrl: string): string {
  const u = url.trim();
  if (u === '' || /^https?:\/\//i.test(u)) return u;
  try {
    return new URL(u, new URL(manifestUrl).origin + '/').toString();
  } catch {
    return u;
  }
}

export function archAliases(platform: string, arch: string): string[] {
  const a = arch.trim().toLowerCase();
  if (platform === 'android') {
    if (a === 'aarch64' || a === 'arm64' || a === 'arm64-v8a') return ['arm64', 'arm64-v8a', 'aarch64'];
    if (a === 'x86_64' || a === 'x86-64' || a === 'amd64') return ['x86_64', 'x86-64'];
    if (a === 'x86' || a === 'i686') return ['x86', 'i686'];
  } else if (platform === 'macos') {
    if (a === 'aarch64' || a === 'arm64') return ['aarch64', 'arm64', 'universal'];
    if (a === 'x86_64' || a === 'amd64') return ['x86_64', 'universal'];
    return a === '' ? ['universal'] : [a, 'universal'];
  } else if (platform === 'linux' || platform === 'windows') {
    if (a === 'amd64' || a === 'x86-64') return ['x86_64', a];
    if (a === 'arm64') return ['aarch64', 'arm64'];
  }
  return a === '' ? [] : [a];
}

export function variantPath(edition: string, platform: string, arch: string): string {
  return `${edition}.${platform}.${arch}`;
}

/** The version in a file name such as keyloft-standalone-1.4.0-linux-x86_64.bin. */
export function versionFromFileName(url: string): string | null {
  let segment: string;
  try {
    const path = new URL(url, 'https://placeholder.invalid/').pathname;
    segment = path.slice(path.lastIndexOf('/') + 1);
  } catch {
    return null;
  }
  const m = /-(standalone|lite)-(.+?)-(android|linux|windows|macos)-/.exec(segment);
  return m ? text(m[2]) : null;
}

export function parseUpdateLeaf(value: unknown, path: string, manifestUrl: string): UpdateLeaf | null {
  const o = obj(value);
  if (!o) return null;
  const rawUrl = text(o.url);
  if (!rawUrl) return null;
  const version = text(o.version) ?? versionFromFileName(rawUrl);
  if (!version) return null;
  const bytes = typeof o.bytes === 'number' && Number.isFinite(o.bytes) && o.bytes > 0 ? Math.floor(o.bytes) : null;
  const signing = o.signing === 'release' || o.signing === 'debug' ? o.signing : null;
  return {
    url: resolveManifestUrl(rawUrl, manifestUrl),
    bytes,
    sha256: text(o.sha256),
    version,
    signing,
    builtAt: text(o.builtAt),
    path
  };
}

/** A manifest without `tracks` is itself the root of "release". */
export function trackRoot(manifest: unknown, track: string): Obj | null {
  const m = obj(manifest);
  if (!m) return null;
  const tracks = obj(m.tracks);
  if (!tracks) return track === 'release' ? m : null;
  return obj(tracks[track]);
}

interface FindOptions extends UpdateVariant {
  track?: string;
  manifestUrl?: string;
}

export function findUpdateLeaf(manifest: unknown, options: FindOptions): UpdateLeaf | null {
  const { edition, platform, arch } = options;
  const root = trackRoot(manifest, options.track ?? 'release');
  const p = obj(obj(obj(root?.variants)?.[edition])?.[platform]);
  if (!p) return null;
  const base = options.manifestUrl ?? DEFAULT_DOWNLOADS_MANIFEST_URL;
  const aliases = archAliases(platform, arch);
  const direct = parseUpdateLeaf(p, variantPath(edition, platform, aliases[0] ?? arch), base);
  if (direct) return direct;
  for (const alias of aliases) {
    const leaf = parseUpdateLeaf(p[alias], variantPath(edition, platform, alias), base);
    if (leaf) return leaf;
  }
  return null;
}

export function findUpdateBuilding(manifest: unknown, options: FindOptions): UpdateBuilding | null {
  const { edition, platform, arch } = options;
  const building = obj(trackRoot(manifest, options.track ?? 'release')?.building);
  if (!building) return null;
  for (const alias of archAliases(platform, arch)) {
    const path = variantPath(edition, platform, alias);
    const startedAt = text(building[path]);
    if (startedAt) return { path, startedAt };
  }
  return null;
}

export function buildPendingUpdate(leaf: UpdateLeaf, variant: UpdateVariant & { track: string }): PendingUpdate {
  return {
    url: leaf.url,
    sha256: leaf.sha256,
    bytes: leaf.bytes,
    version: leaf.version,
    signing: leaf.signing,
    platform: variant.platform,
    arch: variant.arch,
    edition: variant.edition,
    path: leaf.path,
    track: variant.track
  };
}

export function evaluateUpdateTracks(
  manifest: unknown,
  options: UpdateVariant & { localVersion: string; manifestUrl?: string }
): UpdateTrackStatus[] {
  const local = options.localVersion.trim();
  return UPDATE_TRACKS.map((track) => {
    const find = { ...options, track };
    const building = findUpdateBuilding(manifest, find);
    const leaf = findUpdateLeaf(manifest, find);
    const newer = leaf !== null && isKnownLocalVersion(local) && isVersionOlder(local, leaf.version);
    return {
      track,
      leaf,
      building,
      newerThanLocal: building ? false : newer,
      pending: leaf && !building ? buildPendingUpdate(leaf, { ...options, track }) : null
    };
  });
}

export function summarizeUpdateCheck(
  tracks: UpdateTrackStatus[],
  currentTrack: string,
  localVersion: string
): UpdateCheckResult {
  const local = localVersion.trim();
  if (!isKnownLocalVersion(local)) return { kind: 'error', reason: 'unknown', tracks, currentTrack };
  const s = tracks.find((t) => t.track === currentTrack) ?? tracks[0];
  if (!s) return { kind: 'error', reason: 'noLeaf', tracks, currentTrack };
  if (s.building) {
    return { kind: 'building', path: s.building.path, startedAt: s.building.startedAt, tracks, currentTrack };
  }
  if (!s.leaf || !s.pending) return { kind: 'error', reason: 'noLeaf', tracks, currentTrack };
  if (s.newerThanLocal) return { kind: 'available', localVersion: local, pending: s.pending, tracks, currentTrack };
  return { kind: 'upToDate', localVersion: local, remoteVersion: s.leaf.version, tracks, currentTrack };
}

export async function checkForUpdate(options: UpdateCheckOptions): Promise<UpdateCheckResult> {
  const url = options.manifestUrl ?? downloadsManifestUrl();
  let manifest: unknown;
  try {
    const { res, body, bodyOk } = await fetchWithDeadline(
      url,
      { method: 'GET' },
      options.timeoutMs ?? MANIFEST_FETCH_TIMEOUT_MS,
      readJson,
      options.fetchFn
    );
    if (!res.ok || !bodyOk) return { kind: 'error', reason: 'network' };
    manifest = body;
  } catch {
    return { kind: 'error', reason: 'network' };
  }
  if (!obj(manifest)) return { kind: 'error', reason: 'parse' };
  const currentTrack = options.currentTrack ?? 'release';
  const tracks = evaluateUpdateTracks(manifest, {
    localVersion: options.localVersion,
    edition: options.edition,
    platform: options.platform,
    arch: options.arch,
    manifestUrl: url
  });
  return summarizeUpdateCheck(tracks, currentTrack, options.localVersion);
}
