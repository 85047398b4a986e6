// Downloading the chosen update file: inside the shell by the native download (which checks the
// SHA-256 itself and reports progress as events), otherwise in the page with its own hash check
// and the shell's file plug-ins. Every outcome is a result with a reason; nothing here throws.
import { errorText } from '../errors';
import { isShellRuntime, type UpdateDownloadProgress } from '../shell';
import type { PendingUpdate } from './manifest';
import {
  cancelUpdateDownload,
  downloadUpdateFile,
  listenUpdateProgress,
  makeUpdatesDir,
  removeUpdatesFile,
  writeUpdatesFile
} from './commands';

export type { UpdateDownloadProgress };

export const SHA256_HEX_PATTERN = /^[0-9a-f]{64}$/;

export type UpdateDownloadFailure = 'missingSha' | 'cancelled' | 'network' | 'hash' | 'write' | 'unknown';
export type UpdateDownloadResult =
  { ok: true; localPath: string } | { ok: false; reason: UpdateDownloadFailure; message?: string };

export interface UpdateCacheFs {
  ensureDir(): Promise<void>;
  writeFile(name: string, bytes: Uint8Array): Promise<string>;
  removeFile(name: string): Promise<void>;
}

export interface UpdateDownloadOptions {
  signal?: AbortSignal;
  onProgress?: (progress: UpdateDownloadProgress) => void;
  fetchFn?: typeof fetch;
  fs?: UpdateCacheFs;
  forceJsDownload?: boolean;
}

const SAFE_NAME = /^[A-Za-z0-9._-]+$/;

export function updateFileName(p: PendingUpdate): string {
  try {
    const path = new URL(p.url).pathname;
    const last = path.slice(path.lastIndexOf('/') + 1);
    if (last !== '' && SAFE_NAME.test(last)) return last;
  } catch {
    // not an address: the built name below
  }
  const ext = p.platform === 'android' ? 'apk' : 'bin';
  return `keyloft-${p.edition}-${p.version}-${p.platform}-${p.arch}.${ext}`;
}

export function normalizeSha256(value: string | null | undefined): string | null {
  if (typeof value !== 'string') return null;
  const v = value.trim().toLowerCase();
  return SHA256_HEX_PATTERN.test(v) ? v : null;
}

export async function sha256Hex(bytes: Uint8Array): Promise<string> {
  const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', bytes as BufferSource));
  return Array.from(digest, (b) => b.toString(16).padStart(2, '0')).join('');
}

export function sha256Matches(expected: string | null | undefined, actual: string): boolean {
  const e = normalizeSha256(expected);
  return e !== null && e === actual.trim().toLowerCase();
}

export function downloadProgress(received: number, total: number | null): UpdateDownloadProgress {
  const fraction = typeof total === 'number' && total > 0 ? Math.min(1, Math.max(0, received / total)) : null;
  return { bytesReceived: received, bytesTotal: total, fraction };
}

const startsWithWord = (text: string, word: string) => new RegExp(`^${word}\\b`, 'i').test(text);

/** The native download's error texts ("cancelled", "hash", "bad_name", "network", "write: …"). */
export function classifyNativeDownloadError(error: unknown): Extract<UpdateDownloadResult, { ok: false }> {
  const t = errorText(error);
  const colon = t.indexOf(':');
  const n = (colon >= 0 ? t.slice(colon + 1) : t).trim();
  if (n.toLowerCase() === 'cancelled' || /cancelled/i.test(t)) return { ok: false, reason: 'cancelled' };
  if (startsWithWord(n, 'hash')) return { ok: false, reason: 'hash', message: t };
  if (startsWithWord(n, 'network')) return { ok: false, reason: 'network' };
  if (/^write:/i.test(t) || /^write:/i.test(n) || startsWithWord(n, 'write') || n === 'bad_name') {
    return { ok: false, reason: 'write', message: t };
  }
  return { ok: false, reason: 'unknown', message: t };
}

function progressFromEvent(p: Partial<UpdateDownloadProgress>): UpdateDownloadProgress {
  const received = typeof p.bytesReceived === 'number' ? p.bytesReceived : 0;
  const total = typeof p.bytesTotal === 'number' && p.bytesTotal > 0 ? p.bytesTotal : null;
  const fraction =
    typeof p.fraction === 'number' && Number.isFinite(p.fraction)
      ? Math.min(1, Math.max(0, p.fraction))
      : downloadProgress(received, total).fraction;
  return { bytesReceived: received, bytesTotal: total, fraction };
}

/** The checked hash to download against, or why no download starts. */
function startDownload(p: PendingUpdate, signal: AbortSignal | undefined): string | UpdateDownloadResult {
  const sha = normalizeSha256(p.sha256);
  if (!sha) return { ok: false, reason: 'missingSha' };
  return signal?.aborted ? { ok: false, reason: 'cancelled' } : sha;
}

export async function downloadUpdateNative(
  p: PendingUpdate,
  options: UpdateDownloadOptions = {}
): Promise<UpdateDownloadResult> {
  const start = startDownload(p, options.signal);
  if (typeof start !== 'string') return start;
  const sha = start;
  const { signal, onProgress } = options;
  const fileName = updateFileName(p);
  const cancel = () => void cancelUpdateDownload().catch(() => {});
  let unlisten: (() => void) | null = null;
  try {
    if (onProgress) unlisten = await listenUpdateProgress((payload) => onProgress(progressFromEvent(payload)));
    signal?.addEventListener('abort', cancel, { once: true });
    if (signal?.aborted) {
      cancel();
      return { ok: false, reason: 'cancelled' };
    }
    const localPath = await downloadUpdateFile({ url: p.url, sha256: sha, fileName, bytesHint: p.bytes ?? null });
    return { ok: true, localPath };
  } catch (err) {
    if (signal?.aborted) return { ok: false, reason: 'cancelled' };
    return classifyNativeDownloadError(err);
  } finally {
    signal?.removeEventListener('abort', cancel);
    unlisten?.();
  }
}

function abortError(): DOMException {
  return new DOMException('The download was cancelled', 'AbortError');
}

export async function readBodyWithProgress(
  response: Response,
  hint: number | null | undefined,
  onProgress: ((progress: UpdateDownloadProgress) => void) | undefined,
  signal: AbortSignal | undefined
): Promise<Uint8Array> {
  const header = Number(response.headers.get('content-length'));
  const total = Number.isFinite(header) && header > 0 ? header : typeof hint === 'number' && hint > 0 ? hint : null;
  const reader = response.body?.getReader();
  if (!reader) {
    const bytes = new Uint8Array(await response.arrayBuffer());
    onProgress?.(downloadProgress(bytes.length, total ?? bytes.length));
    return bytes;
  }
  const chunks: Uint8Array[] = [];
  let received = 0;
  onProgress?.(downloadProgress(0, total));
  for (;;) {
    if (signal?.aborted) {
      await reader.cancel().catch(() => {});
      throw abortError();
    }
    const { done, value } = await reader.read();
    if (done) break;
    if (value && value.length > 0) {
      chunks.push(value);
      received += value.length;
      onProgress?.(downloadProgress(received, total));
    }
  }
  const out = new Uint8Array(received);
  let at = 0;
  for (const c of chunks) {
    out.set(c, at);
    at += c.length;
  }
  return out;
}

/** The "updates" folder of the application cache; only the shell has one. */
export async function updateCacheFs(): Promise<UpdateCacheFs> {
  if (!isShellRuntime()) throw new Error('The update cache needs the desktop app');
  return {
    ensureDir: makeUpdatesDir,
    writeFile: writeUpdatesFile,
    removeFile: (name) => removeUpdatesFile(name).catch(() => {})
  };
}

export async function downloadUpdateInPage(
  p: PendingUpdate,
  options: UpdateDownloadOptions = {}
): Promise<UpdateDownloadResult> {
  const start = startDownload(p, options.signal);
  if (typeof start !== 'string') return start;
  const sha = start;
  const { signal, onProgress } = options;
  const fetchFn = options.fetchFn ?? ((input, init) => fetch(input, init));
  let bytes: Uint8Array;
  try {
    const res = await fetchFn(p.url, { signal });
    if (!res.ok) return { ok: false, reason: 'network' };
    bytes = await readBodyWithProgress(res, p.bytes, onProgress, signal);
  } catch (err) {
    if (signal?.aborted || (err instanceof DOMException && err.name === 'AbortError')) {
      return { ok: false, reason: 'cancelled' };
    }
    return { ok: false, reason: 'network' };
  }
  if (signal?.aborted) return { ok: false, reason: 'cancelled' };
  if (!sha256Matches(sha, await sha256Hex(bytes))) return { ok: false, reason: 'hash' };
  let fs: UpdateCacheFs;
  try {
    fs = options.fs ?? (await updateCacheFs());
  } catch (err) {
    return { ok: false, reason: 'write', message: errorText(err) || String(err) };
  }
  const name = updateFileName(p);
  try {
    await fs.ensureDir();
    return { ok: true, localPath: await fs.writeFile(name, bytes) };
  } catch (err) {
    await fs.removeFile(name).catch(() => {});
    return { ok: false, reason: 'write', message: errorText(err) || String(err) };
  }
}

export function downloadPendingUpdate(
  p: PendingUpdate,
  options: UpdateDownloadOptions = {}
): Promise<UpdateDownloadResult> {
  const inPage = options.forceJsDownload === true || options.fetchFn !== undefined || options.fs !== undefined;
  return isShellRuntime() && !inPage ? downloadUpdateNative(p, options) : downloadUpdateInPage(p, options);
}
