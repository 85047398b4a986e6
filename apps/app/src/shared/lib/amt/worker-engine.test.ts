// The page's side and the worker's side of a transcription worker, joined in memory: calls are
// answered once each, progress comes through, failures keep to the engine error rule, and a
// stopped or dead worker fails what it had and is replaced on the next call.
import { describe, expect, it } from 'vitest';
import { AMT_ENGINE_ENTRIES } from './engine-table';
import type { AmtEngine, AmtTranscription } from './types';
import { workerAmtEngine } from './worker-engine';
import { serveAmtEngine, WORKER_STARTED } from './worker-host';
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
  postMessage(message: ToWorker) {
    this.deliver(this.inside, structuredClone(message));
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

  it('stopping an engine that has no worker does nothing', () => {
    const { engine, workers } = setUp(() => ({}));
    engine.stop();
    expect(workers).toHaveLength(0);
  });
});
