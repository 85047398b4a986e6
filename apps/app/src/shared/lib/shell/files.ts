// Saving a file the user picks: the shell's native save dialog and file write, or a browser
// download when the pages run outside the shell; reading a large native file through the
// shell's file routes.
import { internals, invokeCommand, isShellRuntime, ShellUnavailableError, type FileSlice } from './bridge';
import type { BaseDir, FileFilter } from './contract';

export type { BaseDir, FileFilter };

export interface SaveDialogOptions {
  defaultPath?: string;
  filters?: FileFilter[];
  title?: string;
}

function baseName(path: string): string {
  const parts = path.split(/[\\/]/);
  return parts[parts.length - 1] || 'download';
}

/**
 * Asks where to save; resolves to the chosen path, or null when the user cancelled. Outside
 * the shell there is no dialog: the browser's download takes the suggested file name.
 */
export async function saveDialog(options: SaveDialogOptions = {}): Promise<string | null> {
  if (!isShellRuntime()) return baseName(options.defaultPath ?? '');
  const answer = await invokeCommand<unknown>('plugin:dialog|save', {
    options: {
      ...(options.defaultPath !== undefined ? { defaultPath: options.defaultPath } : {}),
      filters: (options.filters ?? []).map((f) => ({ name: f.name, extensions: [...f.extensions] })),
      ...(options.title !== undefined ? { title: options.title } : {})
    }
  });
  return typeof answer === 'string' && answer !== '' ? answer : null;
}

/** Standard Base64 of bytes, converting 32 KiB at a time to bound each intermediate string. */
export function bytesToBase64(bytes: Uint8Array): string {
  let binary = '';
  const step = 0x8000;
  for (let i = 0; i < bytes.length; i += step) {
    binary += String.fromCharCode(...bytes.subarray(i, i + step));
  }
  return btoa(binary);
}

/** Bytes of a standard base64 text, as the native side sends file contents. */
export function base64ToBytes(text: string): Uint8Array {
  const fromBase64 = (Uint8Array as unknown as { fromBase64?: (t: string) => Uint8Array }).fromBase64;
  if (typeof fromBase64 === 'function') return fromBase64(text);
  const binary = atob(text);
  const out = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) out[i] = binary.charCodeAt(i);
  return out;
}

/**
 * Writes bytes to a path (absolute, or relative to `baseDir`), replacing the file whole; outside
 * the shell, downloads them under the path's file name.
 */
export async function writeFile(
  path: string,
  contents: Uint8Array,
  options: { baseDir?: BaseDir } = {}
): Promise<void> {
  if (isShellRuntime()) {
    await invokeCommand('plugin:fs|write_file', {
      path,
      ...(options.baseDir ? { baseDir: options.baseDir } : {}),
      contents: bytesToBase64(contents)
    });
    return;
  }
  if (typeof document === 'undefined' || typeof URL.createObjectURL !== 'function') {
    throw new Error('Saving files needs the desktop app or a browser');
  }
  const url = URL.createObjectURL(new Blob([contents as BlobPart]));
  try {
    const a = document.createElement('a');
    a.href = url;
    a.download = baseName(path);
    a.rel = 'noopener';
    document.body.appendChild(a);
    a.click();
    a.remove();
  } finally {
    // The click starts the download synchronously; revoking on the next turn is safe.
    setTimeout(() => URL.revokeObjectURL(url), 0);
  }
}

/**
 * The shell's file routes: each serves, as a stream, the file its command answers as base64
 * (the route's path ends with the command's argument, percent-encoded).
 */
const FILE_ROUTES = {
  amt_engine_read_transkun_file: { prefix: '/__keyloft__/file/amt-engine/transkun/', arg: 'name' },
  youtube_read_audio: { prefix: '/__keyloft__/file/youtube-audio/', arg: 'videoId' }
} as const;
export type FileRouteCommand = keyof typeof FILE_ROUTES;

/** Thrown when a file read in slices changed between them or shrank under the reader. */
export const FILE_CHANGED_ERROR = 'the file changed while it was read';

const CONTENT_RANGE = /^bytes (?:(\d+)-(\d+)|\*)\/(\d+)$/;

/**
 * A file read one slice at a time into one buffer, so at most one slice is in flight and the
 * page gets small answers between which it stays free. Every slice must be of the same file
 * (size and tag) and continue where the last ended; otherwise the read fails.
 */
async function readInSlices(fetchSlice: (offset: number) => Promise<FileSlice>): Promise<Uint8Array> {
  let out: Uint8Array | null = null;
  let tag = '';
  let offset = 0;
  for (;;) {
    const slice = await fetchSlice(offset);
    // A route that ignores ranges answers the whole file.
    if (slice.status === 200 && out === null) return new Uint8Array(slice.bytes);
    const match = CONTENT_RANGE.exec(slice.range);
    const size = match ? Number(match[3]) : NaN;
    if (slice.status === 416 && out === null && match && match[1] === undefined && size === 0) {
      return new Uint8Array(0);
    }
    if (slice.status !== 206 || !match || match[1] === undefined || !Number.isSafeInteger(size)) {
      throw new Error(FILE_CHANGED_ERROR);
    }
    const first = Number(match[1]);
    const last = Number(match[2]);
    if (out === null) {
      out = new Uint8Array(size);
      tag = slice.tag;
    }
    if (
      size !== out.length ||
      slice.tag !== tag ||
      first !== offset ||
      last < first ||
      last >= size ||
      slice.bytes.byteLength !== last - first + 1
    ) {
      throw new Error(FILE_CHANGED_ERROR);
    }
    out.set(new Uint8Array(slice.bytes), first);
    offset = last + 1;
    if (offset === size) return out;
  }
}

/**
 * The bytes of the file `command` answers for `name`, in a buffer of their own (so typed views
 * of it are aligned), read from the shell's file route in bounded slices without a base64 copy.
 * Rejects with the command's own error text, FILE_CHANGED_ERROR, or outside the shell. A shell
 * stand-in without file routes (the tests') is asked the command instead.
 */
export async function readShellFile(command: FileRouteCommand, name: string): Promise<Uint8Array> {
  const shell = internals();
  if (!shell) throw new ShellUnavailableError(command);
  const route = FILE_ROUTES[command];
  const { fetchFileSlice } = shell;
  if (typeof fetchFileSlice === 'function') {
    const path = route.prefix + encodeURIComponent(name);
    return readInSlices((offset) => fetchFileSlice.call(shell, path, offset));
  }
  const answer = await invokeCommand<unknown>(command, { [route.arg]: name } as never);
  const base64 = (answer as { base64?: unknown } | null)?.base64;
  if (typeof base64 !== 'string') throw new Error(`${command}: answer without base64`);
  return base64ToBytes(base64);
}
