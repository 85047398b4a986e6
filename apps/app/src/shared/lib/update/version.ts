// Version texts (major.minor.patch, a leading "v", a pre-release or build part ignored), their
// order, and the Android version code derived from them.
export { getAppVersion } from '../shell';

export interface Semver {
  major: number;
  minor: number;
  patch: number;
}

/** The three numbers of a version text, or null when it is not major.minor.patch. */
export function parseSemver(text: string | null | undefined): Semver | null {
  if (typeof text !== 'string') return null;
  let t = text.trim();
  if (t.startsWith('v') || t.startsWith('V')) t = t.slice(1);
  const cut = t.search(/[-+]/);
  if (cut >= 0) t = t.slice(0, cut);
  const m = /^(\d+)\.(\d+)\.(\d+)$/.exec(t);
  return m ? { major: Number(m[1]), minor: Number(m[2]), patch: Number(m[3]) } : null;
}

/** Negative when a is older than b; null when either is not major.minor.patch. */
export function compareVersions(a: string, b: string): number | null {
  const pa = parseSemver(a);
  const pb = parseSemver(b);
  if (!pa || !pb) return null;
  if (pa.major !== pb.major) return pa.major - pb.major;
  if (pa.minor !== pb.minor) return pa.minor - pb.minor;
  return pa.patch - pb.patch;
}

export function isVersionOlder(a: string, b: string): boolean {
  const c = compareVersions(a, b);
  return c !== null && c < 0;
}

export function isVersionNewer(a: string, b: string): boolean {
  const c = compareVersions(a, b);
  return c !== null && c > 0;
}

/** "—" is shown while no version is known and "…" while it loads: neither can be compared. */
export function isKnownLocalVersion(text: string | null | undefined): boolean {
  const t = (text ?? '').trim();
  return t !== '' && t !== '—' && t !== '…';
}

export const MAX_ANDROID_VERSION_CODE = 2_100_000_000;

export function androidVersionCode(version: string): number | null {
  const v = parseSemver(version);
  if (!v) return null;
  const code = v.major * 1_000_000 + v.minor * 1000 + v.patch;
  return code < 1 || code > MAX_ANDROID_VERSION_CODE ? null : code;
}

/** "blocked" when the package installer would refuse the remote build as not newer. */
export function androidInstallGuard(input: {
  platform: string;
  localVersion: string;
  remoteVersion: string;
}): 'blocked' | 'older' | null {
  if (input.platform !== 'android') return null;
  const local = androidVersionCode(input.localVersion);
  const remote = androidVersionCode(input.remoteVersion);
  if (local !== null && remote !== null && remote <= local) return 'blocked';
  if (isVersionNewer(input.localVersion, input.remoteVersion)) return 'older';
  return null;
}
