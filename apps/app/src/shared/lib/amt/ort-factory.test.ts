// The served factory with the runtime's own module beside it, as the pages serve them, started
// by the runtime in Node from a module compiled ahead.
import { copyFileSync, existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import * as ort from 'onnxruntime-web/wasm';
import { afterAll, describe, expect, it } from 'vitest';
import { BASIC_PITCH_WINDOW } from './basic-pitch-framing';
import { BASIC_PITCH_ONNX_INPUT, BASIC_PITCH_ONNX_OUTPUTS } from './basic-pitch-ort';

const ortDist = fileURLToPath(new URL('../../../../../../node_modules/onnxruntime-web/dist/', import.meta.url));
const modelPath = fileURLToPath(new URL('../../../../static/basic-pitch-ort/nmp.onnx', import.meta.url));

interface Factory {
  default(config: object): Promise<unknown>;
  useCompiledModule(module: WebAssembly.Module, onStep?: (step: string) => void): void;
}

const served = mkdtempSync(join(tmpdir(), 'keyloft-ort-factory-'));
copyFileSync(fileURLToPath(new URL('./ort-factory.mjs', import.meta.url)), join(served, 'ort-factory.mjs'));
copyFileSync(join(ortDist, 'ort-wasm-simd-threaded.mjs'), join(served, 'ort-wasm-simd-threaded.mjs'));
const factoryUrl = pathToFileURL(join(served, 'ort-factory.mjs')).href;
// The runtime imports modules with Node's own loader, the test with its own: this entry, imported
// by the runtime, hands the test's module and step list to the factory instance the runtime uses.
writeFileSync(
  join(served, 'entry.mjs'),
  "import start, { useCompiledModule } from './ort-factory.mjs';\n" +
    'useCompiledModule(globalThis.ortFactoryTest.module, (step) => globalThis.ortFactoryTest.steps.push(step));\n' +
    'export default start;\n'
);
afterAll(() => rmSync(served, { recursive: true, force: true }));

describe.skipIf(!existsSync(modelPath))(
  'the runtime started from a module compiled ahead (needs the page build)',
  () => {
    it('fails instead of waiting when the module cannot be instantiated', async () => {
      const factory = (await import(/* @vite-ignore */ factoryUrl)) as Factory;
      // A module that needs an import the runtime does not give.
      const needsImport = new Uint8Array([
        0, 97, 115, 109, 1, 0, 0, 0, 1, 4, 1, 96, 0, 0, 2, 7, 1, 1, 120, 1, 121, 0, 0
      ]);
      factory.useCompiledModule(await WebAssembly.compile(needsImport));
      await expect(factory.default({ numThreads: 1 })).rejects.toThrow();
    });

    it('runs the network with the compiled module, telling each step in order', { timeout: 60_000 }, async () => {
      const steps: string[] = [];
      const module = await WebAssembly.compile(readFileSync(join(ortDist, 'ort-wasm-simd-threaded.wasm')));
      Object.assign(globalThis, { ortFactoryTest: { module, steps } });
      ort.env.wasm.numThreads = 1;
      ort.env.wasm.wasmPaths = { mjs: pathToFileURL(join(served, 'entry.mjs')).href };
      const session = await ort.InferenceSession.create(readFileSync(modelPath), {
        graphOptimizationLevel: 'disabled',
        executionProviders: ['wasm']
      });
      expect(steps).toEqual(['runtime-instantiated', 'runtime-started', 'runtime-init']);
      const out = await session.run({
        [BASIC_PITCH_ONNX_INPUT]: new ort.Tensor('float32', new Float32Array(BASIC_PITCH_WINDOW), [
          1,
          BASIC_PITCH_WINDOW,
          1
        ])
      });
      expect(out[BASIC_PITCH_ONNX_OUTPUTS.frames].dims).toEqual([1, 172, 88]);
      await session.release();
    });
  }
);
