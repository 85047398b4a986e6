// The native commands and events of the update download and hand-off, typed. Callers check
// `isShellRuntime` first; outside the shell every call here rejects.
import { bytesToBase64, invokeCommand, listen, type Unlisten, type UpdateDownloadProgress } from '../shell';

export const UPDATES_DIR = 'updates';

export function downloadUpdateFile(args: {
  url: string;
  sha256: string;
  fileName: string;
  bytesHint: number | null;
}): Promise<string> {
  return invokeCommand('download_pending_update', args);
}

export function cancelUpdateDownload(): Promise<null> {
  return invokeCommand('cancel_download_pending_update');
}

export function listenUpdateProgress(handler: (payload: Partial<UpdateDownloadProgress>) => void): Promise<Unlisten> {
  return listen<unknown>('update-download-progress', (event) => {
    const p = event.payload;
    handler(p !== null && typeof p === 'object' ? (p as Partial<UpdateDownloadProgress>) : {});
  });
}

export async function openPathWithDesktop(path: string): Promise<void> {
  await invokeCommand('plugin:opener|open_path', { path });
}

export async function installApk(path: string): Promise<void> {
  await invokeCommand('install_apk', { path });
}

export async function makeUpdatesDir(): Promise<void> {
  await invokeCommand('plugin:fs|mkdir', { path: UPDATES_DIR, baseDir: 'appCache', recursive: true });
}

/** Writes into "updates" under the cache directory and answers the file's absolute path. */
export async function writeUpdatesFile(name: string, bytes: Uint8Array): Promise<string> {
  const rel = `${UPDATES_DIR}/${name}`;
  await invokeCommand('plugin:fs|write_file', { path: rel, baseDir: 'appCache', contents: bytesToBase64(bytes) });
  const cache = await invokeCommand('plugin:path|resolve_directory', { directory: 'appCache' });
  return invokeCommand('plugin:path|join', { paths: [cache, rel] });
}

export async function removeUpdatesFile(name: string): Promise<void> {
  await invokeCommand('plugin:fs|remove', { path: `${UPDATES_DIR}/${name}`, baseDir: 'appCache' });
}
