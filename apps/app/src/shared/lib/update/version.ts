export { getAppVersion } from '../shell';

function parseVersion(text: string): [number, number, number] | null {
  let t = text.trim();
  if (t.startsWith('v') || t.startsWith('V')) t = t.slice(1);
  const cut = t.search(/[-+]/);
  if (cut >= 0) t = t.slice(0, cut);
  const m = /^(\d+)\.(\d+)\.(\d+)$/.exec(t);
  return m ? [Number(m[1]), Number(m[2]), Number(m[3])] : null;
}

/** Negative when a is older than b; null when either is not major.minor.patch. */
export function compareVersions(a: string, b: string): number | null {
  const pa = parseVersion(a);
  const pb = parseVersion(b);
  if (!pa || !pb) return null;
  for (let i = 0; i < 3; i++) if (pa[i] !== pb[i]) return pa[i] - pb[i];
  return 0;
}

export function isVersionOlder(a: string, b: string): boolean {
  const c = compareVersions(a, b);
  return c !== null && c < 0;
}
