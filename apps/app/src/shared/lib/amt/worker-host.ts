// The worker's side of a transcription worker: makes the engine named at start and answers the
// page's calls with it, one answer per call; the engine's step marks go to the page's timeline.
// Model files a load brings are the engine's to read during that load only.
import { setAssetBase } from './asset-url';
import { AMT_ENGINE_ERROR, toEngineError } from './engine-error';
import type { AmtEngineId } from './engine-table';
import { setAmtStepSink } from './timing';
import type { AmtEngine } from './types';
import type { ToWorker, WorkerScopeLike } from './worker-protocol';

/** The first progress of a load: the worker runs. */
export const WORKER_STARTED = 0.01;

/** Mono samples at a rate, as the engines read an audio buffer. */
export function monoAudio(samples: Float32Array, sampleRate: number): AudioBuffer {
  return {
    sampleRate,
    numberOfChannels: 1,
    length: samples.length,
    duration: samples.length / sampleRate,
    getChannelData: (channel: number) => {
      if (channel !== 0) throw new Error(AMT_ENGINE_ERROR);
      return samples;
    }
  } as unknown as AudioBuffer;
}

/** A model file the page handed over with the load under way. */
export type HandedFile = (name: string) => Uint8Array;

export function serveAmtEngine(
  scope: WorkerScopeLike,
  factories: Partial<Record<AmtEngineId, (handed: HandedFile) => AmtEngine>>
): void {
  let engine: AmtEngine | null = null;
  let files: Record<string, Uint8Array> | undefined;
  const handed: HandedFile = (name) => {
    const bytes = files?.[name];
    if (!bytes) throw new Error(AMT_ENGINE_ERROR);
    return bytes;
  };
  setAmtStepSink((name) => scope.postMessage({ type: 'step', name }));
  const run = async (message: Exclude<ToWorker, { type: 'start' }>) => {
    const progress = (fraction: number) => scope.postMessage({ type: 'progress', call: message.call, fraction });
    try {
      if (!engine) throw new Error(AMT_ENGINE_ERROR);
      if (message.type === 'load') {
        // Said at once: the page learns that the worker is up (its script fetched and running).
        progress(WORKER_STARTED);
        files = message.files;
        try {
          await engine.load(progress);
        } finally {
          files = undefined;
        }
        scope.postMessage({ type: 'done', call: message.call });
      } else {
        const transcription = await engine.transcribe(monoAudio(message.samples, message.sampleRate), progress);
        scope.postMessage({ type: 'done', call: message.call, transcription });
      }
    } catch (error) {
      scope.postMessage({ type: 'failed', call: message.call, message: toEngineError(error).message });
    }
  };
  scope.addEventListener('message', ({ data }) => {
    if (data.type === 'start') {
      setAssetBase(data.base);
      engine = factories[data.engineId]?.(handed) ?? null;
    } else void run(data);
  });
}
