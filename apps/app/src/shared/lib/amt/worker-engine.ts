// An engine that runs in a worker of its own: the run-time's start, the model, the network and the
// note post-processing all happen there, and the page only passes the audio in and the progress
// and notes out. `stop` ends the worker at once (a cancelled import): every pending call fails,
// and the next call starts a new worker that loads the engine again.
// An engine whose model sits in the program's model cache gets it through the page (workers have
// no bridge): a new worker's first load makes sure the files are there, reads them and hands them
// over; later loads in that worker need them no more.
import OrtWorker from './ort.worker?worker';
import TfjsWorker from './tfjs.worker?worker';
import TranskunWorker from './transkun.worker?worker';
import { assetBase } from './asset-url';
import { AMT_ENGINE_ERROR, engineStep } from './engine-error';
import { AMT_ENGINE_ENTRIES, type AmtEngineId } from './engine-ids';
import { markAmtStep } from './timing';
import { ensureTranskunModel, readTranskunBytes } from './transkun/cache';
import { TRANSKUN_FILE_NAMES } from './transkun/params';
import type { AmtDownloading, AmtEngine, AmtProgress, AmtTranscription } from './types';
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

/** Model files the page keeps for an engine: fetched when missing (with progress), then read. */
export interface PageModelFiles {
  names: readonly string[];
  ensure(onProgress: AmtProgress): Promise<unknown>;
  read(name: string): Promise<Uint8Array>;
}

/** Each engine's worker script carries only that engine's run-time. */
const WORKERS: Partial<Record<AmtEngineId, () => WorkerLike>> = {
  'basic-pitch-tfjs': () => new TfjsWorker(),
  'basic-pitch-ort': () => new OrtWorker(),
  'transkun-ort': () => new TranskunWorker()
};

const PAGE_MODEL_FILES: Partial<Record<AmtEngineId, PageModelFiles>> = {
  'transkun-ort': {
    names: TRANSKUN_FILE_NAMES,
    ensure: ensureTranskunModel,
    read: (name) => readTranskunBytes(name as (typeof TRANSKUN_FILE_NAMES)[number])
  }
};

/**
 * After a transcription, a worker of an engine that ships with the app is ended, so that all the
 * run made goes with it (a worker's heap is let go lazily otherwise), and a fresh one gets ready
 * this long after, once the page has drawn the opened piece.
 */
export const FRESH_WORKER_DELAY_MS = 1500;

/** The share of a hand-over load that reading the files takes; the worker's own load is the rest. */
export const FILES_READ_SHARE = 0.2;

export function workerAmtEngine(
  id: AmtEngineId,
  startWorker: () => WorkerLike = () => {
    const start = WORKERS[id];
    if (!start) throw new Error(AMT_ENGINE_ERROR);
    return start();
  },
  model: PageModelFiles | undefined = PAGE_MODEL_FILES[id]
): StoppableAmtEngine {
  let worker: WorkerLike | null = null;
  const pending = new Map<number, Pending>();
  let nextCall = 1;
  /** The worker that has (or is being given) the model files. */
  let handOver: { worker: WorkerLike; done: Promise<void> } | null = null;
  let freshTimer: ReturnType<typeof setTimeout> | undefined;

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

  /** A fresh worker for the next call, unless another call still runs in this one. */
  function renew(): void {
    if (!worker || model || pending.size > 0) return;
    end(worker);
    clearTimeout(freshTimer);
    freshTimer = setTimeout(() => {
      if (!worker) void load().catch(() => {});
    }, FRESH_WORKER_DELAY_MS);
  }

  function running(): WorkerLike {
    clearTimeout(freshTimer);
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

  /** A step the page does for a call: it fails at once, as the calls do, when the worker ends. */
  function whileRunning<T>(step: Promise<T>): Promise<T> {
    const n = nextCall++;
    const ended = new Promise<never>((_, reject) => pending.set(n, { resolve: () => {}, reject }));
    return Promise.race([step, ended]).finally(() => pending.delete(n));
  }

  async function handFiles(files: PageModelFiles, onProgress?: AmtProgress, onDownloading?: AmtDownloading) {
    let downloading = false;
    // Below 1 the cache is fetching files: that fraction is the download's own progress.
    const ensured = files.ensure((p) => {
      if (p < 1 !== downloading) {
        downloading = p < 1;
        onDownloading?.(downloading);
      }
      if (downloading) onProgress?.(p);
    });
    await whileRunning(ensured);
    let read = 0;
    const reading = Promise.all(
      files.names.map(async (name) => {
        const bytes = await files.read(name);
        onProgress?.((FILES_READ_SHARE * ++read) / files.names.length);
        return [name, bytes] as const;
      })
    );
    const handed = Object.fromEntries(await whileRunning(reading));
    await call({ type: 'load', files: handed }, (p) => onProgress?.(FILES_READ_SHARE + (1 - FILES_READ_SHARE) * p), [
      ...new Set(Object.values(handed).map((bytes) => bytes.buffer as ArrayBuffer))
    ]);
  }

  async function load(onProgress?: AmtProgress, onDownloading?: AmtDownloading): Promise<void> {
    const w = running();
    if (!model) {
      await call({ type: 'load' }, onProgress);
    } else if (handOver?.worker === w) {
      await handOver.done;
      await call({ type: 'load' }, onProgress);
    } else {
      const done = handFiles(model, onProgress, onDownloading);
      handOver = { worker: w, done };
      await done.catch((error: unknown) => {
        if (handOver?.done === done) handOver = null;
        throw error;
      });
    }
  }

  return {
    ...AMT_ENGINE_ENTRIES[id],
    load: (onProgress, onDownloading) => engineStep(() => load(onProgress, onDownloading)),
    transcribe: async (audio, onProgress) => {
      // The worker gets a copy of its own; the caller's buffer stays whole.
      const samples = audio.getChannelData(0).slice();
      if (audio.numberOfChannels !== 1) throw new Error(AMT_ENGINE_ERROR);
      // A worker without its model files gets them first.
      if (model && handOver?.worker !== worker) await engineStep(() => load());
      const transcription = await call({ type: 'transcribe', samples, sampleRate: audio.sampleRate }, onProgress, [
        samples.buffer
      ]);
      if (!transcription) throw new Error(AMT_ENGINE_ERROR);
      renew();
      return transcription;
    },
    stop: () => {
      clearTimeout(freshTimer);
      if (worker) end(worker);
    }
  };
}
