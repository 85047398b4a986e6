// The published graph model on the run-time's WebAssembly backend (as the transcription worker
// runs it): the copying kernels give the backend's own outputs bit for bit, and both stay within
// the tolerance the browser test allows the converted model against the graph model, here
// against the graph model on the run-time's reference processor backend.
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';
import * as tf from '@tensorflow/tfjs';
import { setWasmPaths } from '@tensorflow/tfjs-backend-wasm';
import { describe, expect, it } from 'vitest';
import { BASIC_PITCH_WINDOW } from './basic-pitch-framing';
import { BASIC_PITCH_GRAPH_OUTPUTS } from './basic-pitch-tfjs';
import { useCopyingKernels } from './tfjs-wasm-kernels';
import { basicPitchTestWindows } from './test-support/basic-pitch-windows';

const require = createRequire(import.meta.url);
const modelDir = join(dirname(require.resolve('@spotify/basic-pitch/package.json')), 'model');
const wasmDir = join(dirname(require.resolve('@tensorflow/tfjs-backend-wasm/package.json')), 'dist') + '/';
const TOLERANCE = 2e-3;

const windows = basicPitchTestWindows();

async function outputs(backend: string): Promise<Float32Array[][]> {
  await tf.setBackend(backend);
  const json = JSON.parse(readFileSync(join(modelDir, 'model.json'), 'utf8'));
  const weights = readFileSync(join(modelDir, 'group1-shard1of1.bin'));
  const model = await tf.loadGraphModel(
    tf.io.fromMemory({
      modelTopology: json.modelTopology,
      weightSpecs: json.weightsManifest[0].weights,
      weightData: weights.buffer.slice(weights.byteOffset, weights.byteOffset + weights.byteLength)
    })
  );
  const all: Float32Array[][] = [];
  for (const [, samples] of windows) {
    const out = model.execute(tf.tensor3d(samples, [1, BASIC_PITCH_WINDOW, 1]), [
      ...BASIC_PITCH_GRAPH_OUTPUTS
    ]) as tf.Tensor[];
    all.push(await Promise.all(out.map(async (t) => (await t.data()) as Float32Array)));
    tf.dispose(out);
  }
  model.dispose();
  return all;
}

function largestDifference(a: Float32Array, b: Float32Array): number {
  let most = a.length === b.length ? 0 : Infinity;
  for (let i = 0; i < a.length; i++) most = Math.max(most, Math.abs(a[i] - b[i]));
  return most;
}

describe('the graph model on the WebAssembly backend', () => {
  it(
    'gives the same outputs with the copying kernels, within tolerance of the reference',
    { timeout: 240_000 },
    async () => {
      setWasmPaths(wasmDir);
      tf.env().set('WASM_HAS_MULTITHREAD_SUPPORT', false);
      const reference = await outputs('cpu');
      const own = await outputs('wasm');
      useCopyingKernels(tf);
      const copying = await outputs('wasm');
      windows.forEach(([name], w) => {
        BASIC_PITCH_GRAPH_OUTPUTS.forEach((output, o) => {
          expect(copying[w][o], `${name}, ${output}`).toEqual(own[w][o]);
          expect(largestDifference(copying[w][o], reference[w][o]), `${name}, ${output}`).toBeLessThan(TOLERANCE);
        });
      });
      // Not trivially zero: the tune's frames are heard.
      expect(Math.max(...copying[1][0])).toBeGreaterThan(0.05);
    }
  );
});
