// The converted network (made by the page build) run by the runtime's WebAssembly in Node: the
// engine's session options must not change what it hears.
import { existsSync, readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import * as ort from 'onnxruntime-web/wasm';
import { describe, expect, it } from 'vitest';
import { BASIC_PITCH_WINDOW } from './basic-pitch-framing';
import { BASIC_PITCH_ONNX_INPUT, BASIC_PITCH_SESSION_OPTIONS, warmBasicPitchSession } from './basic-pitch-ort';

const modelPath = fileURLToPath(new URL('../../../../static/basic-pitch-ort/nmp.onnx', import.meta.url));
const wasmPath = fileURLToPath(
  new URL('../../../../../../node_modules/onnxruntime-web/dist/ort-wasm-simd-threaded.wasm', import.meta.url)
);

function window(sample: (i: number) => number): Float32Array {
  return Float32Array.from({ length: BASIC_PITCH_WINDOW }, (_, i) => sample(i));
}
let seed = 7;
const noise = () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648 - 0.5) * 0.6;
const windows: [string, Float32Array][] = [
  ['silence', window(() => 0)],
  ['a held A4', window((i) => 0.6 * Math.sin((2 * Math.PI * 440 * i) / 22050))],
  ['two notes over a hiss', window((i) => 0.4 * Math.sin(i * 0.03) * Math.sin(i * 0.001) + 0.08 * noise())],
  ['noise', window(noise)]
];

describe.skipIf(!existsSync(modelPath))('Basic Pitch session options (needs the page build)', () => {
  it(
    'give the outputs of the fully rewritten graph, bit for bit, also after the warm-up',
    { timeout: 90_000 },
    async () => {
      ort.env.wasm.numThreads = 1;
      ort.env.wasm.wasmBinary = readFileSync(wasmPath);
      const model = readFileSync(modelPath);
      const run = async (options: ort.InferenceSession.SessionOptions, warm = false) => {
        const session = await ort.InferenceSession.create(model, { ...options, executionProviders: ['wasm'] });
        if (warm) await warmBasicPitchSession(ort, session);
        const outs: Record<string, number[]>[] = [];
        for (const [, samples] of windows) {
          const out = await session.run({
            [BASIC_PITCH_ONNX_INPUT]: new ort.Tensor('float32', samples, [1, BASIC_PITCH_WINDOW, 1])
          });
          outs.push(
            Object.fromEntries(Object.entries(out).map(([name, t]) => [name, Array.from(t.data as Float32Array)]))
          );
        }
        await session.release();
        return outs;
      };
      const full = await run({ graphOptimizationLevel: 'all' });
      const ours = await run(BASIC_PITCH_SESSION_OPTIONS);
      const warmed = await run(BASIC_PITCH_SESSION_OPTIONS, true);
      windows.forEach(([name], i) => {
        expect(ours[i], name).toEqual(full[i]);
        expect(warmed[i], `${name}, after the warm-up`).toEqual(full[i]);
      });
    }
  );
});
