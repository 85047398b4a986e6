// Basic Pitch on the graph-model run-time: the published graph model, run one window at a time and
// stitched as the ONNX engine does. Every tensor a window makes is freed once its rows are read,
// so a transcription leaves nothing behind on the run-time's backend. The run-time computes on its
// WebAssembly backend (compiled once, nothing to build per operation, quick on a processor); the
// engine runs inside the transcription worker.
import { BASIC_PITCH_WINDOW, requireMonoAt, runBasicPitchWindows, unwrapBasicPitchOutput } from './basic-pitch-framing';
import { basicPitchNotes, importBasicPitchNotes } from './basic-pitch-notes';
import { AMT_ENGINE_ERROR, engineStep, retryingOnce } from './engine-error';
import { AMT_ENGINE_ENTRIES, BASIC_PITCH_SAMPLE_RATE } from './engine-table';
import { assetUrl } from './asset-url';
import { markAmtStep } from './timing';
import { useCopyingKernels } from './tfjs-wasm-kernels';
import type { AmtEngine, AmtProgress } from './types';

export const BASIC_PITCH_GRAPH_MODEL_URL = '/basic-pitch/model.json';
/** Where the pages serve the backend's WebAssembly builds (copied in at build time). */
export const TFJS_WASM_DIR = '/tfjs-wasm/';
/** The graph model's outputs, in the order the rows are read. */
export const BASIC_PITCH_GRAPH_OUTPUTS = ['Identity_1', 'Identity_2', 'Identity'] as const; // frames, onsets, contours

type Tf = typeof import('@tensorflow/tfjs');
type Tensor = import('@tensorflow/tfjs').Tensor;

/** What the engine needs of a loaded graph model. */
export interface GraphModelLike {
  execute(input: Tensor, outputs: string[]): Tensor | Tensor[];
}

export interface BasicPitchTfjsDeps {
  loadTf: () => Promise<Tf>;
  loadModel: (tf: Tf) => Promise<GraphModelLike>;
}

/**
 * The run-time on its WebAssembly backend, single-threaded (the window offers no shared memory),
 * with the SIMD build where the engine can run it.
 */
async function loadTfOnWasm(): Promise<Tf> {
  // The run-time's core and graph-model loader only: the package's other backends and layers
  // would double what the worker loads.
  const [core, converter, wasm] = await Promise.all([
    import('@tensorflow/tfjs-core'),
    import('@tensorflow/tfjs-converter'),
    import('@tensorflow/tfjs-backend-wasm')
  ]);
  const tf = { ...core, loadGraphModel: converter.loadGraphModel } as unknown as Tf;
  markAmtStep('runtime-fetched');
  wasm.setWasmPaths(assetUrl(TFJS_WASM_DIR));
  tf.env().set('WASM_HAS_MULTITHREAD_SUPPORT', false);
  useCopyingKernels(tf);
  if (!(await tf.setBackend('wasm'))) throw new Error('the WebAssembly backend did not start');
  markAmtStep('runtime-started');
  return tf;
}

const defaultDeps: BasicPitchTfjsDeps = {
  loadTf: loadTfOnWasm,
  loadModel: (tf) => tf.loadGraphModel(assetUrl(BASIC_PITCH_GRAPH_MODEL_URL))
};

export function createBasicPitchTfjsEngine(deps: BasicPitchTfjsDeps = defaultDeps): AmtEngine {
  const runtime = retryingOnce(deps.loadTf);
  // A model that failed to load is not kept: the next call loads it again. One window of silence
  // runs through it at once: the backend sets each operation up on its first run (the first
  // window takes several times longer), which then happens while the file is still being chosen.
  const model = retryingOnce(async () => {
    const tf = await runtime();
    const graph = await deps.loadModel(tf);
    markAmtStep('session');
    await runWindow(tf, graph, new Float32Array(BASIC_PITCH_WINDOW));
    markAmtStep('warmed');
    return graph;
  });

  async function runWindow(tf: Tf, graph: GraphModelLike, window: Float32Array) {
    const outputs = tf.tidy(() => {
      const out = graph.execute(tf.tensor3d(window, [1, BASIC_PITCH_WINDOW, 1]), [...BASIC_PITCH_GRAPH_OUTPUTS]);
      return Array.isArray(out) ? out : [out];
    });
    try {
      if (outputs.length !== BASIC_PITCH_GRAPH_OUTPUTS.length) throw new Error(AMT_ENGINE_ERROR);
      const [frames, onsets, contours] = await Promise.all(
        outputs.map(async (t) => unwrapBasicPitchOutput(await t.data(), t.shape))
      );
      return { frames, onsets, contours };
    } finally {
      for (const t of outputs) t.dispose();
    }
  }

  return {
    ...AMT_ENGINE_ENTRIES['basic-pitch-tfjs'],
    load: (onProgress?: AmtProgress) =>
      engineStep(async () => {
        await runtime();
        onProgress?.(0.3);
        await model();
        onProgress?.(0.9);
        await importBasicPitchNotes();
        onProgress?.(1);
      }),
    transcribe: (audio, onProgress) =>
      engineStep(async () => {
        requireMonoAt(audio, BASIC_PITCH_SAMPLE_RATE);
        const [tf, graph] = await Promise.all([runtime(), model()]);
        const rows = await runBasicPitchWindows(
          audio.getChannelData(0),
          async (w) => {
            const out = await runWindow(tf, graph, w);
            markAmtStep('window');
            return out;
          },
          onProgress
        );
        return basicPitchNotes(rows.frames, rows.onsets, rows.contours);
      })
  };
}
