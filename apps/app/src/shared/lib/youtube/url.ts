// Reading a pasted video link: the id and the one canonical watch address of that video.
export const YOUTUBE_ID_PATTERN = /^[A-Za-z0-9_-]{11}$/;

const MAIN_HOST = 'youtube.com';
const SHORT_HOST = 'youtu.be';
const SHORT_HOSTS: readonly string[] = [SHORT_HOST, `www.${SHORT_HOST}`];
export const YOUTUBE_HOSTS: readonly string[] = Object.freeze([
  MAIN_HOST,
  `www.${MAIN_HOST}`,
  `m.${MAIN_HOST}`,
  `music.${MAIN_HOST}`,
  ...SHORT_HOSTS
]);
const ID_PATH_PREFIXES = ['shorts', 'embed', 'live', 'v'];

export type YoutubeUrlParse =
  { ok: true; videoId: string; canonicalUrl: string } | { ok: false; reason: 'empty' | 'invalid' };

function segments(u: URL): string[] {
  return u.pathname.split('/').filter((s) => s !== '');
}

export function youtubeIdFromUrl(u: URL): string | null {
  const host = u.hostname.toLowerCase();
  if (SHORT_HOSTS.includes(host)) {
    const first = segments(u)[0];
    return first !== undefined && YOUTUBE_ID_PATTERN.test(first) ? first : null;
  }
  if (!YOUTUBE_HOSTS.includes(host)) return null;
  const v = u.searchParams.get('v');
  if (v !== null && YOUTUBE_ID_PATTERN.test(v)) return v;
  const parts = segments(u);
  if (parts.length >= 2 && ID_PATH_PREFIXES.includes(parts[0]) && YOUTUBE_ID_PATTERN.test(parts[1])) return parts[1];
  return null;
}

function parseUrl(text: string): URL | null {
  try {
    return new URL(text);
  } catch {
    try {
      return new URL(`https://${text}`);
    } catch {
      return null;
    }
  }
}

export function canonicalYoutubeUrl(videoId: string): string {
  return `https://www.${MAIN_HOST}/watch?v=${videoId}`;
}

export function parseYoutubeUrl(text: string): YoutubeUrlParse {
  const trimmed = typeof text === 'string' ? text.trim() : '';
  if (trimmed === '') return { ok: false, reason: 'empty' };
  const u = parseUrl(trimmed);
  if (!u || (u.protocol !== 'http:' && u.protocol !== 'https:')) return { ok: false, reason: 'invalid' };
  if (!YOUTUBE_HOSTS.includes(u.hostname.toLowerCase())) return { ok: false, reason: 'invalid' };
  const videoId = youtubeIdFromUrl(u);
  if (videoId === null) return { ok: false, reason: 'invalid' };
  return { ok: true, videoId, canonicalUrl: canonicalYoutubeUrl(videoId) };
}
