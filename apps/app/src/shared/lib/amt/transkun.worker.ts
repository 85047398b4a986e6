// The transcription worker of Transkun on ONNX Runtime: the model files come from the page with
// the first load, as only the page reaches the program's model cache.
import { loadOnnxRuntime } from './onnx-runtime';
import { createTranskunOrtEngine, type OrtLike } from './transkun/engine';
import { serveAmtEngine } from './worker-host';
import type { WorkerScopeLike } from './worker-protocol';

serveAmtEngine(self as unknown as WorkerScopeLike, {
  'transkun-ort': (handed) =>
    createTranskunOrtEngine({
      loadOrt: () => loadOnnxRuntime() as unknown as Promise<OrtLike>,
      readFile: async (name) => handed(name)
    })
});
