// The page's side and the worker's side of a transcription worker, joined in memory: calls are
// answered once each, progress comes through, failures keep to the engine error rule, and a
// stopped or dead worker fails what it had and is replaced on the next call; model files the page
// keeps reach each worker once.
import { describe, expect, it, vi } from 'vitest';
import { AMT_ENGINE_ENTRIES } from './engine-table';
import type { AmtEngine, AmtTranscription } from './types';
import { FILES_READ_SHARE, FRESH_WORKER_DELAY_MS, workerAmtEngine, type PageModelFiles } from './worker-engine';
import { serveAmtEngine, WORKER_STARTED, type HandedFile } from './worker-host';
import type { FromWorker, ToWorker, WorkerLike, WorkerScopeLike } from './worker-protocol';

type Listener = (event: { data: unknown; preventDefault: () => void }) => void;

/** A worker whose scope runs here: messages cross in later tasks, as between threads. */
class MemoryWorker implements WorkerLike {
  terminated = false;
  private page = new Map<string, Listener[]>();
  private inside: Listener[] = [];
  constructor(host: (scope: WorkerScopeLike) => void) {
    host({
      postMessage: (message: FromWorker) => this.deliver(this.page.get('message') ?? [], message),
      addEventListener: (_type: 'message', listener: unknown) => this.inside.push(listener as Listener)
    });
  }
  private deliver(listeners: Listener[], data: unknown) {
    setTimeout(() => {
      if (!this.terminated) for (const l of listeners) l({ data, preventDefault: () => {} });
    });
  }
  postMessage(message: ToWorker, transfer: Transferable[] = []) {
    this.deliver(this.inside, structuredClone(message, { transfer }));
  }
  terminate() {
    this.terminated = true;
  }
  addEventListener(type: string, listener: unknown) {
    this.page.set(type, [...(this.page.get(type) ?? []), listener as Listener]);
  }
  /** The worker's script failed or the worker died. */
  die() {
    for (const l of this.page.get('error') ?? []) l({ data: null, preventDefault: () => {} });
  }
}

const transcription: AmtTranscription = {
  notes: [{ pitchMidi: 69, startTimeSeconds: 0, durationSeconds: 1, amplitude: 0.5 }]
};

function audio(samples: Float32Array, sampleRate = 22050, numberOfChannels = 1): AudioBuffer {
  return {
    sampleRate,
    numberOfChannels,
    length: samples.length,
    getChannelData: () => samples
  } as unknown as AudioBuffer;
}

/** A worker engine whose worker hosts `make()`'s engine; every worker started is kept. */
function setUp(make: () => Partial<AmtEngine>) {
  const workers: MemoryWorker[] = [];
  const engine = workerAmtEngine('basic-pitch-tfjs', () => {
    const worker = new MemoryWorker((scope) =>
      serveAmtEngine(scope, {
        'basic-pitch-tfjs': () => ({ ...AMT_ENGINE_ENTRIES['basic-pitch-tfjs'], ...make() }) as AmtEngine
      })
    );
    workers.push(worker);
    return worker;
  });
  return { engine, workers };
}

const never = () => new Promise<never>(() => {});

describe('transcription worker', () => {
  it('loads and transcribes in the worker with its progress, on a copy of the samples', async () => {
    let heard: number[] = [];
    const { engine, workers } = setUp(() => ({
      load: async (onProgress) => {
        onProgress?.(0.5);
        onProgress?.(1);
      },
      transcribe: async (buffer, onProgress) => {
        heard = [buffer.sampleRate, buffer.numberOfChannels, ...buffer.getChannelData(0)];
        onProgress(0.25);
        return transcription;
      }
    }));
    const loadProgress: number[] = [];
    await engine.load((p) => loadProgress.push(p));
    const samples = Float32Array.of(0.1, 0.2, 0.3);
    const progress: number[] = [];
    await expect(engine.transcribe(audio(samples), (p) => progress.push(p))).resolves.toEqual(transcription);
    // The first report says the worker is up.
    expect([loadProgress, progress]).toEqual([[WORKER_STARTED, 0.5, 1], [0.25]]);
    expect(heard).toEqual([22050, 1, ...samples]);
    expect(samples).toEqual(Float32Array.of(0.1, 0.2, 0.3));
    expect(workers).toHaveLength(1);
  });

  it.each([
    ['a failure of its own', new Error('bad shape'), 'youtube:amt_engine'],
    ['a "youtube:" code', new Error('youtube:network'), 'youtube:network'],
    ['a thrown text', 'broken', 'youtube:amt_engine']
  ])('fails the call on %s by the engine error rule and keeps the worker', async (_, thrown, code) => {
    let fail = true;
    const { engine, workers } = setUp(() => ({
      load: async () => {
        if (fail) throw thrown;
      }
    }));
    await expect(engine.load()).rejects.toThrow(new RegExp(`^${code}$`));
    fail = false;
    await expect(engine.load()).resolves.toBeUndefined();
    expect(workers).toHaveLength(1);
  });

  it('refuses audio of more than one channel before it reaches the worker', async () => {
    const { engine, workers } = setUp(() => ({ transcribe: async () => transcription }));
    await expect(engine.transcribe(audio(new Float32Array(4), 22050, 2), () => {})).rejects.toThrow(
      'youtube:amt_engine'
    );
    expect(workers).toHaveLength(0);
  });

  it.each([
    ['stopped', (engine: { stop(): void }) => engine.stop()],
    ['dies', (_: unknown, worker: MemoryWorker) => worker.die()]
  ])('when the worker is %s, its pending calls fail at once and the next call starts a new one', async (_, end) => {
    const { engine, workers } = setUp(() => ({ load: async () => {}, transcribe: never }));
    const load = engine.load();
    await load;
    const pending = engine.transcribe(audio(new Float32Array(8)), () => {});
    const late = engine.load();
    end(engine, workers[0]);
    await expect(pending).rejects.toThrow('youtube:amt_engine');
    await expect(late).rejects.toThrow('youtube:amt_engine');
    expect(workers[0].terminated).toBe(true);
    await expect(engine.load()).resolves.toBeUndefined();
    expect(workers).toHaveLength(2);
    expect(workers[1].terminated).toBe(false);
  });

  it('ends the worker after a transcription and readies a fresh one once the piece is drawn, unless a call still runs in it or the caller stopped', async () => {
    vi.useFakeTimers();
    try {
      let loads = 0;
      let holdLoad = false;
      const { engine, workers } = setUp(() => ({
        load: () => (++loads, holdLoad ? never() : Promise.resolve()),
        transcribe: async () => transcription
      }));
      const transcribed = async () => {
        const done = engine.transcribe(audio(Float32Array.of(0.1)), () => {});
        await vi.advanceTimersByTimeAsync(10);
        await expect(done).resolves.toEqual(transcription);
      };
      await transcribed();
      expect(workers.map((w) => w.terminated)).toEqual([true]);
      await vi.advanceTimersByTimeAsync(FRESH_WORKER_DELAY_MS - 20);
      expect([workers.length, loads]).toEqual([1, 0]);
      await vi.advanceTimersByTimeAsync(30);
      expect([workers.length, workers[1].terminated, loads]).toEqual([2, false, 1]);
      // A load still running in the worker keeps it.
      holdLoad = true;
      void engine.load().catch(() => {});
      await transcribed();
      expect(workers[1].terminated).toBe(false);
      // Stopped (a cancelled import): no fresh worker comes after.
      holdLoad = false;
      engine.stop();
      await transcribed();
      engine.stop();
      await vi.advanceTimersByTimeAsync(FRESH_WORKER_DELAY_MS * 2);
      expect(workers.map((w) => w.terminated)).toEqual([true, true, true]);
    } finally {
      vi.useRealTimers();
    }
  });

  it('stopping an engine that has no worker does nothing', () => {
    const { engine, workers } = setUp(() => ({}));
    engine.stop();
    expect(workers).toHaveLength(0);
  });
});

describe('model files the page keeps for its worker', () => {
  const names = ['net.onnx', 'params.json'];

  /** The page's model cache: `ensure` reports `download` (fractions below 1 mean files are fetched). */
  function cache(download: number[], fail: { ensure?: unknown; read?: unknown } = {}) {
    const read: Uint8Array[] = [];
    const model = {
      names,
      ensure: vi.fn(async (onProgress: (p: number) => void) => {
        for (const p of download) onProgress(p);
        if (fail.ensure) throw fail.ensure;
      }),
      read: vi.fn(async (name: string) => {
        if (fail.read) throw fail.read;
        const bytes = new TextEncoder().encode(`${name} bytes`);
        read.push(bytes);
        return bytes;
      })
    } satisfies PageModelFiles;
    return { model, read };
  }

  /** A worker engine whose engine reads every handed file in its load; `got` lists what each worker read. */
  function setUpWith(model: PageModelFiles) {
    const workers: MemoryWorker[] = [];
    const got: string[][] = [];
    const engine = workerAmtEngine(
      'transkun-ort',
      () => {
        const worker = new MemoryWorker((scope) =>
          serveAmtEngine(scope, {
            'transkun-ort': (handed: HandedFile) => {
              const seen: string[] = [];
              got.push(seen);
              return {
                ...AMT_ENGINE_ENTRIES['transkun-ort'],
                load: async (onProgress) => {
                  if (seen.length === 0) seen.push(...names.map((n) => new TextDecoder().decode(handed(n))));
                  onProgress?.(0.5);
                  onProgress?.(1);
                },
                transcribe: async () => transcription
              };
            }
          })
        );
        workers.push(worker);
        return worker;
      },
      model
    );
    return { engine, workers, got };
  }

  const worker = (p: number) => FILES_READ_SHARE + (1 - FILES_READ_SHARE) * p;
  const round = (values: number[]) => values.map((v) => Math.round(v * 1e6) / 1e6);

  it('a new worker gets the files once, after the cache fetched them; a stopped one is replaced and given them again', async () => {
    const { model, read } = cache([0, 0.5, 1]);
    const { engine, workers, got } = setUpWith(model);
    const progress: number[] = [];
    const downloading: boolean[] = [];
    await engine.load(
      (p) => progress.push(p),
      (d) => downloading.push(d)
    );
    // The download's own fraction, then the files read, then the worker's load.
    expect(round(progress)).toEqual(
      round([0, 0.5, FILES_READ_SHARE / 2, FILES_READ_SHARE, worker(WORKER_STARTED), worker(0.5), worker(1)])
    );
    expect(downloading).toEqual([true, false]);
    expect(got).toEqual([['net.onnx bytes', 'params.json bytes']]);
    // Handed over, not copied: the page keeps none of the bytes.
    expect(read.map((bytes) => bytes.byteLength)).toEqual([0, 0]);

    const again: number[] = [];
    await engine.load((p) => again.push(p));
    await expect(engine.transcribe(audio(new Float32Array(4)), () => {})).resolves.toEqual(transcription);
    expect(again).toEqual([WORKER_STARTED, 0.5, 1]);
    expect([model.ensure.mock.calls.length, model.read.mock.calls.length, workers.length]).toEqual([1, 2, 1]);

    engine.stop();
    const cached = cache([1]);
    model.ensure.mockImplementation(cached.model.ensure);
    const downloadingAgain: boolean[] = [];
    await engine.load(undefined, (d) => downloadingAgain.push(d));
    expect([model.ensure.mock.calls.length, model.read.mock.calls.length, workers.length]).toEqual([2, 4, 2]);
    expect(got[1]).toEqual(got[0]);
    expect(downloadingAgain).toEqual([]);
  });

  it('a transcription in a worker that has no files yet hands them over first', async () => {
    const { model } = cache([1]);
    const { engine, got } = setUpWith(model);
    await expect(engine.transcribe(audio(new Float32Array(4)), () => {})).resolves.toEqual(transcription);
    expect(got).toEqual([['net.onnx bytes', 'params.json bytes']]);
  });

  it.each([
    [
      'the cache fails with its own code',
      { ensure: new Error('youtube:transkun_download') },
      'youtube:transkun_download'
    ],
    ['the cache fails otherwise', { ensure: new Error('disk full') }, 'youtube:amt_engine'],
    ['a file cannot be read', { read: 'gone' }, 'youtube:amt_engine']
  ])(
    'when %s the load fails by the engine error rule and the next load tries the files again',
    async (_, fail, code) => {
      const { model } = cache([1], fail);
      const { engine, got } = setUpWith(model);
      await expect(engine.load()).rejects.toThrow(new RegExp(`^${code}$`));
      expect(got.flat()).toEqual([]);
      await expect(engine.load()).rejects.toThrow(new RegExp(`^${code}$`));
      expect(model.ensure).toHaveBeenCalledTimes(2);
    }
  );

  it('stopping while the cache is still fetching fails the load at once', async () => {
    const { model } = cache([0.1]);
    model.ensure.mockImplementationOnce(async (onProgress) => {
      onProgress(0.1);
      await never();
    });
    const { engine, workers } = setUpWith(model);
    const load = engine.load();
    await vi.waitFor(() => expect(model.ensure).toHaveBeenCalled());
    engine.stop();
    await expect(load).rejects.toThrow('youtube:amt_engine');
    expect(workers[0].terminated).toBe(true);
    expect(model.read).not.toHaveBeenCalled();
  });
});
