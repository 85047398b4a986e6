// The converted network (made by the page build) run by the runtime's WebAssembly in Node: the
// engine's session options must not change what it hears.
import { existsSync, readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import * as ort from 'onnxruntime-web/wasm';
import { describe, expect, it } from 'vitest';
import { BASIC_PITCH_WINDOW } from './basic-pitch-framing';
import { basicPitchTestWindows } from './test-support/basic-pitch-windows';
import { BASIC_PITCH_ONNX_INPUT, BASIC_PITCH_SESSION_OPTIONS, warmBasicPitchSession } from './basic-pitch-ort';

const modelPath = fileURLToPath(new URL('../../../../static/basic-pitch-ort/nmp.onnx', import.meta.url));
const wasmPath = fileURLToPath(
  new URL('../../../../../../node_modules/onnxruntime-web/dist/ort-wasm-simd-threaded.wasm', import.meta.url)
);

const windows = basicPitchTestWindows();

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
