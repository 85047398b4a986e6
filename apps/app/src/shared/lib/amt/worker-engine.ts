// An engine that runs in a worker of its own: the run-time's start, the model, the network and the
// note post-processing all happen there, and the page only passes the audio in and the progress
// and notes out. `stop` ends the worker at once (a cancelled import): every pending call fails,
// and the next call starts a new worker that loads the engine again.
import OrtWorker from './ort.worker?worker';
import TfjsWorker from './tfjs.worker?worker';
import { assetBase } from './asset-url';
import { AMT_ENGINE_ERROR } from './engine-error';
import { AMT_ENGINE_ENTRIES, type AmtEngineId } from './engine-ids';
import { markAmtStep } from './timing';
import type { AmtEngine, AmtProgress, AmtTranscription } from './types';
import type { FromWorker, ToWorker, WorkerLike } from './worker-protocol';

/** An engine the caller can stop in the middle of a call. */
export interface StoppableAmtEngine extends AmtEngine {
  stop(): void;
}

interface Pending {
  resolve: (transcription: AmtTranscription | undefined) => void;
  reject: (error: Error) => void;
  onProgress?: AmtProgress;
}

type CallMessage = ToWorker extends infer M ? (M extends { call: number } ? Omit<M, 'call'> : never) : never;

/** Each engine's worker script carries only that engine's run-time. */
const WORKERS: Partial<Record<AmtEngineId, () => WorkerLike>> = {
  'basic-pitch-tfjs': () => new TfjsWorker(),
  'basic-pitch-ort': () => new OrtWorker()
};

export function workerAmtEngine(
  id: AmtEngineId,
  startWorker: () => WorkerLike = () => {
    const start = WORKERS[id];
    if (!start) throw new Error(AMT_ENGINE_ERROR);
    return start();
  }
): StoppableAmtEngine {
  let worker: WorkerLike | null = null;
  const pending = new Map<number, Pending>();
  let nextCall = 1;

  function failAll(): void {
    const calls = [...pending.values()];
    pending.clear();
    for (const call of calls) call.reject(new Error(AMT_ENGINE_ERROR));
  }

  function end(w: WorkerLike): void {
    if (worker === w) worker = null;
    w.terminate();
    failAll();
  }

  function answer(message: FromWorker): void {
    if (message.type === 'step') return markAmtStep(message.name);
    const call = pending.get(message.call);
    if (!call) return;
    if (message.type === 'progress') return call.onProgress?.(message.fraction);
    pending.delete(message.call);
    if (message.type === 'done') call.resolve(message.transcription);
    else call.reject(new Error(message.message.startsWith('youtube:') ? message.message : AMT_ENGINE_ERROR));
  }

  function running(): WorkerLike {
    if (worker) return worker;
    const w = startWorker();
    worker = w;
    w.addEventListener('message', (event) => {
      if (worker === w) answer(event.data);
    });
    // A worker that fails to start or dies takes its calls with it; the next call starts anew.
    const died = (event: Event) => {
      event.preventDefault();
      if (worker === w) end(w);
    };
    w.addEventListener('error', died);
    w.addEventListener('messageerror', died);
    w.postMessage({ type: 'start', engineId: id, base: assetBase() });
    return w;
  }

  function call(message: CallMessage, onProgress?: AmtProgress, transfer: Transferable[] = []) {
    const w = running();
    const n = nextCall++;
    return new Promise<AmtTranscription | undefined>((resolve, reject) => {
      pending.set(n, { resolve, reject, onProgress });
      w.postMessage({ ...message, call: n } as ToWorker, transfer);
    });
  }

  return {
    ...AMT_ENGINE_ENTRIES[id],
    load: async (onProgress) => {
      await call({ type: 'load' }, onProgress);
    },
    transcribe: async (audio, onProgress) => {
      // The worker gets a copy of its own; the caller's buffer stays whole.
      const samples = audio.getChannelData(0).slice();
      if (audio.numberOfChannels !== 1) throw new Error(AMT_ENGINE_ERROR);
      const transcription = await call({ type: 'transcribe', samples, sampleRate: audio.sampleRate }, onProgress, [
        samples.buffer
      ]);
      if (!transcription) throw new Error(AMT_ENGINE_ERROR);
      return transcription;
    },
    stop: () => {
      if (worker) end(worker);
    }
  };
}
