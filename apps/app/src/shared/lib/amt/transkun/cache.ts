// Page bindings of the native Transkun model cache: fetch-if-missing with progress, one file
// at a time as bytes, and the size and removal the settings page shows.
import { invokeCommand, listen, readShellFile } from '$shared/lib/shell';
import type { TranskunEnsureResult, TranskunModelStatus } from '$shared/lib/shell';
import type { TranskunFileName } from './params';

export async function ensureTranskunModel(onProgress?: (fraction: number) => void): Promise<TranskunEnsureResult> {
  const unlisten = onProgress
    ? await listen('amt-engine-progress', ({ payload }) => {
        const p = (payload as { progress?: unknown } | null)?.progress;
        if (typeof p === 'number' && Number.isFinite(p)) onProgress(Math.min(1, Math.max(0, p)));
      })
    : null;
  try {
    return await invokeCommand('amt_engine_ensure_transkun');
  } finally {
    unlisten?.();
  }
}

export function readTranskunFile(name: TranskunFileName) {
  return invokeCommand('amt_engine_read_transkun_file', { name });
}

/** One model file's bytes, in a buffer of its own (so 4-byte views of it are aligned). */
export function readTranskunBytes(name: TranskunFileName): Promise<Uint8Array> {
  return readShellFile('amt_engine_read_transkun_file', name);
}

export function getTranskunModelStatus(): Promise<TranskunModelStatus> {
  return invokeCommand('amt_engine_transkun_status');
}

export function deleteTranskunModel(): Promise<TranskunModelStatus> {
  return invokeCommand('amt_engine_delete_transkun');
}
