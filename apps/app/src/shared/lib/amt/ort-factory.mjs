// ONNX Runtime's module factory, served beside it and named to the runtime as its module: when the
// page has compiled the runtime's WebAssembly itself (as soon as the bytes were in), the factory
// instantiates that module instead of compiling the bytes again. The page and the runtime import
// this file by one URL, so they share its state.
import factory from './ort-wasm-simd-threaded.mjs';

let compiled = null;
let onStep = () => {};

/** The compiled runtime for the next start, and a callback told of each step of it. */
export function useCompiledModule(module, step = () => {}) {
  compiled = module;
  onStep = step;
}

export default function startRuntime(config) {
  const module = compiled;
  if (!module) return factory(config);
  return new Promise((resolve, reject) => {
    const instantiateWasm = (imports, done) => {
      WebAssembly.instantiate(module, imports).then((instance) => {
        onStep('runtime-instantiated');
        done(instance, module);
      }, reject);
      return {};
    };
    factory({ ...config, instantiateWasm }).then((runtime) => {
      onStep('runtime-started');
      const init = runtime._OrtInit;
      runtime._OrtInit = (...args) => {
        const code = init(...args);
        onStep('runtime-init');
        return code;
      };
      resolve(runtime);
    }, reject);
  });
}
