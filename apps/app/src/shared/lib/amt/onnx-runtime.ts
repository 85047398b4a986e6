// ONNX Runtime's WebAssembly build, imported on first use and set up once: the packaged runtime
// files of the SIMD build, one thread, the "wasm" provider for every session.
import { retryingOnce } from './engine-error';
import { markAmtStep } from './timing';

type Ort = typeof import('onnxruntime-web/wasm');
export type OrtSession = import('onnxruntime-web/wasm').InferenceSession;

/** Where the pages serve the runtime's files (copied in at build time). */
export const ORT_WASM_PATHS = {
  wasm: '/onnxruntime/ort-wasm-simd-threaded.wasm',
  mjs: '/onnxruntime/ort-wasm-simd-threaded.mjs'
} as const;

export const ORT_EXECUTION_PROVIDERS = ['wasm'];

export const loadOnnxRuntime = retryingOnce<Ort>(async () => {
  markAmtStep('runtime');
  const ort = await import('onnxruntime-web/wasm');
  markAmtStep('runtime-imported');
  ort.env.wasm.wasmPaths = { ...ORT_WASM_PATHS };
  ort.env.wasm.numThreads = 1;
  ort.env.wasm.proxy = false;
  return ort;
});

/** A session of a model given as bytes or as a URL. */
export async function createOrtSession(model: string | Uint8Array): Promise<OrtSession> {
  const ort = await loadOnnxRuntime();
  const options = { executionProviders: ORT_EXECUTION_PROVIDERS };
  return typeof model === 'string'
    ? ort.InferenceSession.create(model, options)
    : ort.InferenceSession.create(model, options);
}
