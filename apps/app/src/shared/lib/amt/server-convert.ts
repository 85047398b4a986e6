// Server-side conversion of an audio file chosen on the device: upload, poll, download and
// save, with every server failure told as a "local:" code.
import {
  ConvertApiError,
  convertStageToAmtStage,
  fetchConvertMidi,
  localConvertErrorCode,
  pollConvertJob,
  startConvertUpload
} from '../backend';
import { debugLog, errorDetail, isDebugLogging } from '../debug';
import { serverAmtEngineId } from '../settings';

export type ConvertRunStage = 'engine' | 'prepare' | 'transcribe' | 'write';

export interface ConvertRunOptions {
  onProgress?: (fraction: number) => void;
  onStage?: (stage: ConvertRunStage) => void;
  isCancelled?: () => boolean;
}

/** The library and identity services the upload needs (the local-audio glue hands them in). */
export interface LocalConvertServices<Song> {
  localAudioIdentity(bytes: Uint8Array, fileName: string): Promise<{ id: string; title: string }>;
  importTranscribedLocalMidi(midiBytes: Uint8Array, id: string, title: string, engineId: string): Promise<Song>;
}

export function toLocalConvertError(err: unknown): unknown {
  let replaced: Error;
  if (err instanceof ConvertApiError) replaced = new Error(localConvertErrorCode(err.code));
  else if (err instanceof TypeError) replaced = new Error('local:network');
  else if (err instanceof Error) return err;
  else replaced = new Error('local:failed');
  if (isDebugLogging()) {
    const detail = errorDetail(err);
    if (detail !== null) replaced.message += ` · ${detail}`;
    debugLog('local-convert', replaced.message, err);
  }
  return replaced;
}

function cancelled(): Error {
  return new Error('local:cancelled');
}

export async function runLocalAudioAmtViaApi<Song>(
  bytes: Uint8Array,
  fileName: string,
  options: ConvertRunOptions = {},
  engineId: unknown,
  services: LocalConvertServices<Song>
): Promise<Song> {
  const isCancelled = () => options.isCancelled?.() === true;
  if (isCancelled()) throw cancelled();
  options.onStage?.('prepare');
  const { id, title } = await services.localAudioIdentity(bytes, fileName);
  if (isCancelled()) throw cancelled();
  const engine = serverAmtEngineId(engineId);
  let midi: Uint8Array;
  try {
    const jobId = await startConvertUpload(new Blob([bytes as BlobPart]), fileName, engine);
    await pollConvertJob({
      jobId,
      isCancelled,
      cancelledError: cancelled,
      onUpdate: (job) => {
        options.onStage?.(convertStageToAmtStage(job.stage));
        if (typeof job.progress === 'number' && Number.isFinite(job.progress)) {
          options.onProgress?.(Math.min(1, Math.max(0, job.progress)));
        }
      }
    });
    if (isCancelled()) throw cancelled();
    options.onStage?.('write');
    midi = await fetchConvertMidi(jobId);
  } catch (err) {
    throw toLocalConvertError(err);
  }
  return services.importTranscribedLocalMidi(midi, id, title, engine);
}
