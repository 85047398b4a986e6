// Basic Pitch on the graph-model run-time: the published graph model, run one window at a time and
// stitched as the ONNX engine does. Every tensor a window makes is freed once its rows are read,
// so a transcription leaves nothing behind on the run-time's backend.
import { BASIC_PITCH_WINDOW, requireMonoAt, runBasicPitchWindows, unwrapBasicPitchOutput } from './basic-pitch-framing';
import { basicPitchNotes, importBasicPitchNotes } from './basic-pitch-notes';
import { AMT_ENGINE_ERROR, engineStep, retryingOnce } from './engine-error';
import { AMT_ENGINE_ENTRIES, BASIC_PITCH_SAMPLE_RATE } from './engine-ids';
import type { AmtEngine, AmtProgress } from './types';

export const BASIC_PITCH_GRAPH_MODEL_URL = '/basic-pitch/model.json';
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

const defaultDeps: BasicPitchTfjsDeps = {
  loadTf: () => import('@tensorflow/tfjs'),
  loadModel: (tf) => tf.loadGraphModel(BASIC_PITCH_GRAPH_MODEL_URL)
};

export function createBasicPitchTfjsEngine(deps: BasicPitchTfjsDeps = defaultDeps): AmtEngine {
  const runtime = retryingOnce(deps.loadTf);
  // A model that failed to load is not kept: the next call loads it again.
  const model = retryingOnce(async () => deps.loadModel(await runtime()));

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
        const rows = await runBasicPitchWindows(audio.getChannelData(0), (w) => runWindow(tf, graph, w), onProgress);
        return basicPitchNotes(rows.frames, rows.onsets, rows.contours);
      })
  };
}
