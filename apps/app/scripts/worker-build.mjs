// How the transcription workers are built, for the pages and for the test pages alike: module
// workers in one file each (the engine code they import on first use goes in with them, as the
// worker loads it anyway).
import { defaultClientConditions } from 'vite';

/** @type {{ format: 'es', rolldownOptions: { output: { codeSplitting: false } } }} */
export const transcriptionWorker = {
  format: 'es',
  rolldownOptions: { output: { codeSplitting: false } }
};

// ONNX Runtime's build that starts from the module file the pages serve (ort-factory.mjs), not the
// one with its factory bundled in: the bundled one names its 15 MB WebAssembly as an asset, which
// the build copies once for the page and once for each worker though the runtime never loads it
// (it gets the gzipped copy the pages serve).
export const clientConditions = ['onnxruntime-web-use-extern-wasm', ...defaultClientConditions];
