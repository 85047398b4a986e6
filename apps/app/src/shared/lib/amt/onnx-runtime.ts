// ONNX Runtime's WebAssembly build, imported on first use and set up once: the packaged runtime
// files of the SIMD build, one thread, the "wasm" provider for every session.
import { assetUrl } from './asset-url';
import { engineStep, retryingOnce } from './engine-error';
import { markAmtStep } from './timing';

type Ort = typeof import('onnxruntime-web/wasm');
export type OrtSession = import('onnxruntime-web/wasm').InferenceSession;

/**
 * Where the pages serve the runtime's files (copied in at build time). The 15 MB WebAssembly file
 * is shipped gzipped: the window's scheme delivers a quarter of the bytes in a quarter of the time,
 * and the page inflates them faster than that.
 */
export const ORT_WASM_PATHS = {
  wasmGzip: '/onnxruntime/ort-wasm-simd-threaded.wasm.gz',
  factory: '/onnxruntime/ort-factory.mjs'
} as const;

/** Larger than the runtime's inflated WebAssembly (about 15 MB), so a bad file cannot fill memory. */
export const ORT_WASM_MAX_BYTES = 64 * 1024 * 1024;

const WASM_MAGIC = [0x00, 0x61, 0x73, 0x6d];

export const ORT_EXECUTION_PROVIDERS = ['wasm'];

/** The runtime's WebAssembly bytes, inflated from the gzipped file; any failure is the engine error. */
export function fetchOrtWasm(
  fetcher: typeof fetch = fetch,
  url: string = ORT_WASM_PATHS.wasmGzip,
  maxBytes = ORT_WASM_MAX_BYTES
): Promise<Uint8Array<ArrayBuffer>> {
  return engineStep(async () => {
    const response = await fetcher(url);
    if (!response.ok || !response.body) throw new Error(`runtime file: status ${response.status}`);
    // Counted as it inflates, so a bad file fails at the limit instead of filling memory.
    let size = 0;
    const capped = new TransformStream<Uint8Array, Uint8Array>({
      transform(chunk, out) {
        size += chunk.length;
        if (size > maxBytes) throw new Error(`runtime file: over ${maxBytes} bytes`);
        out.enqueue(chunk);
      }
    });
    const inflated = response.body.pipeThrough(new DecompressionStream('gzip')).pipeThrough(capped);
    const bytes = new Uint8Array(await new Response(inflated).arrayBuffer());
    if (!WASM_MAGIC.every((b, i) => bytes[i] === b)) throw new Error('runtime file: not WebAssembly');
    return bytes;
  });
}

/** The served factory that starts the runtime from a module compiled here (ort-factory.mjs). */
interface OrtFactoryModule {
  useCompiledModule(module: WebAssembly.Module, onStep: (step: string) => void): void;
}

/**
 * The runtime set up to start from its WebAssembly compiled here as soon as the bytes are in:
 * compiling and then instantiating the module is quicker than the runtime's own instantiation
 * from bytes, and the 15 MB of bytes can go once compiled.
 */
export const loadOnnxRuntime = retryingOnce<Ort>(async () => {
  markAmtStep('runtime');
  const [ort, factory, wasm] = await Promise.all([
    import('onnxruntime-web/wasm'),
    engineStep(() => import(/* @vite-ignore */ assetUrl(ORT_WASM_PATHS.factory)) as Promise<OrtFactoryModule>),
    fetchOrtWasm(fetch, assetUrl(ORT_WASM_PATHS.wasmGzip))
  ]);
  markAmtStep('runtime-fetched');
  const module = await engineStep(() => WebAssembly.compile(wasm));
  markAmtStep('runtime-compiled');
  factory.useCompiledModule(module, markAmtStep);
  ort.env.wasm.wasmPaths = { mjs: assetUrl(ORT_WASM_PATHS.factory) };
  ort.env.wasm.numThreads = 1;
  ort.env.wasm.proxy = false;
  return ort;
});

export type OrtSessionOptions = import('onnxruntime-web/wasm').InferenceSession.SessionOptions;

/** A session of a model given as bytes or as a URL, on the "wasm" provider. */
export async function createOrtSession(model: string | Uint8Array, extra: OrtSessionOptions = {}): Promise<OrtSession> {
  const ort = await loadOnnxRuntime();
  const options = { ...extra, executionProviders: ORT_EXECUTION_PROVIDERS };
  return typeof model === 'string'
    ? ort.InferenceSession.create(model, options)
    : ort.InferenceSession.create(model, options);
}
