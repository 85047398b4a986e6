import { describe, expect, it, vi } from 'vitest';
import type { TranskunFileName } from './params';
import { createTranskunOrtEngine, TRANSKUN_RUNTIME_READY, type TranskunEngineDeps } from './engine';
import type { OrtLike, OrtTensorLike } from './models';

// Small parameters keep the fake networks' tensors small: 1 s pad, 1 s step (250 frames),
// 2 s segments of 501 frames, the last decodable offset frame being 500.
const PARAMS = {
  fs: 1000,
  windowSize: 16,
  hopSize: 4,
  nMels: 3,
  nWindows: 1,
  rfftBins: 9,
  segmentSizeSeconds: 2,
  segmentHopSeconds: 1,
  nSymbols: 2
};
const T = 501;

/** Per segment, the intervals [symbol, begin, end] the fake main network scores highly. */
const SCRIPT: [number, number, number][][] = [
  [[0, 400, 500]], // audio 0.6 s .. segment end: no offset yet
  [
    [0, 0, 300], // from the segment's start: no onset, so it extends the open note to 1.2 s
    [1, 10, 100] // sustain pedal 0.04 .. 0.4 s
  ],
  [
    [0, 10, 40], // before this segment's start frame for the symbol (300 - 250 = 50): never decoded
    [0, 100, 200] // 1.4 .. 1.8 s, a new note
  ],
  []
];

function files(params: object = PARAMS): Record<TranskunFileName, Uint8Array> {
  const bytes = (a: ArrayBufferView) => new Uint8Array(a.buffer.slice(0));
  const f2m = new Float32Array(PARAMS.rfftBins * PARAMS.nMels).fill(0.5);
  return {
    'transkun.onnx': new Uint8Array([1]),
    'transkun-heads.onnx': new Uint8Array([2]),
    'freq2mels.f32': bytes(f2m),
    'windows.f32': bytes(new Float32Array(PARAMS.windowSize).fill(1)),
    'symbols.i32': bytes(Int32Array.from([60, -64])),
    'params.json': new TextEncoder().encode(JSON.stringify(params))
  };
}

function fakeOrt(options: { dropOutput?: string } = {}) {
  let segment = 0;
  const featureShapes: number[][] = [];
  const ort: OrtLike = {
    Tensor: class {
      constructor(
        readonly type: string,
        readonly data: Float32Array,
        readonly dims: readonly number[]
      ) {}
    } as unknown as OrtLike['Tensor'],
    InferenceSession: {
      async create(model) {
        const isMain = model[0] === 1;
        return {
          async run(feeds: Record<string, OrtTensorLike>) {
            if (isMain) {
              featureShapes.push([...feeds.featuresBatch.dims]);
              const s = new Float32Array(T * T * 2).fill(-1);
              for (const [k, b, e] of SCRIPT[segment] ?? []) s[(e * T + b) * 2 + k] = 10;
              segment++;
              const out: Record<string, OrtTensorLike> = {
                S: { data: s, dims: [T, T, 2] },
                ctx: { data: new Float32Array(2 * T * 256), dims: [2, T, 256] }
              };
              if (options.dropOutput) delete out[options.dropOutput];
              return out;
            }
            const n = feeds.attr.dims[0];
            const velLogits = new Float32Array(n * 128);
            for (let r = 0; r < n; r++) velLogits[r * 128 + 100] = 1;
            // No onset or offset flags: boundaries come from the frames alone.
            const ofRaw = new Float32Array(n * 4).fill(-1);
            for (let r = 0; r < n; r++) ofRaw[r * 4] = ofRaw[r * 4 + 1] = 0;
            return { velLogits: { data: velLogits, dims: [n, 128] }, ofRaw: { data: ofRaw, dims: [n, 4] } };
          }
        };
      }
    }
  };
  return { ort, featureShapes };
}

function deps(over: Partial<TranskunEngineDeps> & { params?: object; ort?: OrtLike } = {}) {
  const data = files(over.params);
  const readFile = vi.fn(async (name: TranskunFileName) => data[name]);
  const ort = over.ort ?? fakeOrt().ort;
  const loadOrt = vi.fn(async () => ort);
  return { readFile, loadOrt, ...over };
}

const audio = (n: number, sampleRate = 44100, numberOfChannels = 1) => ({
  sampleRate,
  numberOfChannels,
  getChannelData: () => new Float32Array(n)
});

describe('Transkun engine', () => {
  it('decodes overlapping segments into merged notes and pedal controls', async () => {
    const { ort, featureShapes } = fakeOrt();
    const engine = createTranskunOrtEngine(deps({ ort }));
    const seen: number[] = [];
    // The engine takes 44100 Hz audio; the small parameters then read it at 1000 samples a second.
    const result = await engine.transcribe(audio(1500), (p) => seen.push(p));
    expect(featureShapes).toEqual([...Array(4)].map(() => [1, T, 3, 1]));
    expect(result).toEqual({
      notes: [
        { pitchMidi: 60, startTimeSeconds: 0.6, durationSeconds: 0.6, amplitude: 100 / 127 },
        { pitchMidi: 60, startTimeSeconds: 1.4, durationSeconds: 0.4, amplitude: 100 / 127 }
      ],
      controls: [
        { controller: 64, value: 1, timeSeconds: 0.04 },
        { controller: 64, value: 0, timeSeconds: 0.4 }
      ]
    });
    expect(seen.at(-1)).toBe(1);
    expect(seen.slice(0, 6)).toEqual([0, 0.2, 0.45, 0.7, 0.9, 1.9].map((v) => v / 4));
  });

  it.each([
    [0, 2],
    [1000, 3]
  ])('runs %s samples of audio in %s segments', async (n, segments) => {
    const { ort, featureShapes } = fakeOrt();
    await createTranskunOrtEngine(deps({ ort })).transcribe(audio(n), () => {});
    expect(featureShapes).toHaveLength(segments);
  });

  it('shares one build between concurrent loads and builds again after a failure', async () => {
    const { ort } = fakeOrt();
    const d = deps({ loadOrt: vi.fn(async () => ort).mockRejectedValueOnce(new Error('youtube:failed')) });
    const engine = createTranskunOrtEngine(d);
    await expect(engine.load()).rejects.toThrow('youtube:failed');
    const first: number[] = [];
    const second: number[] = [];
    await Promise.all([engine.load((p) => first.push(p)), engine.load((p) => second.push(p))]);
    expect(first).toEqual([TRANSKUN_RUNTIME_READY, 1]);
    expect(second).toEqual([1]);
    expect(d.loadOrt).toHaveBeenCalledTimes(2);
    expect(d.readFile).toHaveBeenCalledTimes(12);
    await engine.transcribe(audio(0), () => {});
    expect(d.loadOrt).toHaveBeenCalledTimes(2);
  });

  it.each([
    ['audio at 22050 Hz', deps(), audio(100, 22050)],
    ['stereo audio', deps(), audio(100, 44100, 2)],
    ['nMels 128 with the standard tables', deps({ params: { ...PARAMS, nMels: 128 } }), audio(100)],
    ['a main network without ctx', deps({ ort: fakeOrt({ dropOutput: 'ctx' }).ort }), audio(100)],
    ['a main network without S', deps({ ort: fakeOrt({ dropOutput: 'S' }).ort }), audio(100)],
    ['a failing runtime import', deps({ loadOrt: async () => Promise.reject(new TypeError('boom')) }), audio(100)]
  ])('fails with the engine error on %s', async (_, d, input) => {
    await expect(createTranskunOrtEngine(d).transcribe(input, () => {})).rejects.toThrow(/^youtube:amt_engine$/);
  });
});
