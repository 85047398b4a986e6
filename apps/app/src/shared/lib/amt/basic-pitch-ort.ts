// Basic Pitch on ONNX Runtime: the network converted at build time from the graph model, run one
// window at a time.
import { BASIC_PITCH_WINDOW, requireMonoAt, runBasicPitchWindows, unwrapBasicPitchOutput } from './basic-pitch-framing';
import { basicPitchNotes, importBasicPitchNotes } from './basic-pitch-notes';
import { AMT_ENGINE_ERROR, engineStep, retryingOnce } from './engine-error';
import { createOrtSession, loadOnnxRuntime, type OrtSession, type OrtSessionOptions } from './onnx-runtime';
import { AMT_ENGINE_ENTRIES, BASIC_PITCH_SAMPLE_RATE } from './engine-table';
import { assetUrl } from './asset-url';
import { markAmtStep } from './timing';
import type { AmtEngine, AmtProgress } from './types';

export const BASIC_PITCH_ONNX_URL = '/basic-pitch-ort/nmp.onnx';
export const BASIC_PITCH_ONNX_INPUT = 'serving_default_input_2:0';
export const BASIC_PITCH_ONNX_OUTPUTS = {
  contours: 'StatefulPartitionedCall:0',
  frames: 'StatefulPartitionedCall:1',
  onsets: 'StatefulPartitionedCall:2'
} as const;

/**
 * The runtime's graph rewrites give this network the same outputs, bit for bit, at the same speed
 * per window, while rewriting is much of making the first session in the page's still cold
 * WebAssembly; so the graph is run as converted.
 */
export const BASIC_PITCH_SESSION_OPTIONS: OrtSessionOptions = { graphOptimizationLevel: 'disabled' };

type Ort = Awaited<ReturnType<typeof loadOnnxRuntime>>;

function runBasicPitchWindow(ort: Ort, session: OrtSession, window: Float32Array) {
  const input = new ort.Tensor('float32', window, [1, BASIC_PITCH_WINDOW, 1]);
  return session.run({ [BASIC_PITCH_ONNX_INPUT]: input }).finally(() => input.dispose());
}

/**
 * One window of silence through a new session, its outputs dropped: the runtime's code runs cold
 * the first time (several times slower), and this happens while the file is still being chosen
 * instead of in the first real window.
 */
export async function warmBasicPitchSession(ort: Ort, session: OrtSession): Promise<void> {
  const out = await runBasicPitchWindow(ort, session, new Float32Array(BASIC_PITCH_WINDOW));
  for (const t of Object.values(out)) t.dispose();
}

async function fetchBasicPitchModel(): Promise<Uint8Array> {
  const response = await fetch(assetUrl(BASIC_PITCH_ONNX_URL));
  if (!response.ok) throw new Error(`model file: status ${response.status}`);
  return new Uint8Array(await response.arrayBuffer());
}

export function createBasicPitchOrtEngine(): AmtEngine {
  const session = retryingOnce(async () => {
    // The model comes while the runtime is fetched, not after the runtime has started.
    const [model, ort] = await Promise.all([fetchBasicPitchModel(), loadOnnxRuntime()]);
    const made = await createOrtSession(model, BASIC_PITCH_SESSION_OPTIONS);
    markAmtStep('session');
    await warmBasicPitchSession(ort, made);
    markAmtStep('warmed');
    return made;
  });
  return {
    ...AMT_ENGINE_ENTRIES['basic-pitch-ort'],
    load: (onProgress?: AmtProgress) =>
      engineStep(async () => {
        // Fetching the runtime is the smaller part of the wait; compiling it and making the session the larger.
        const ready = session();
        ready.catch(() => {});
        await loadOnnxRuntime();
        onProgress?.(0.1);
        await ready;
        onProgress?.(0.9);
        await importBasicPitchNotes();
        onProgress?.(1);
      }),
    transcribe: (audio, onProgress) =>
      engineStep(async () => {
        requireMonoAt(audio, BASIC_PITCH_SAMPLE_RATE);
        const ort = await loadOnnxRuntime();
        const model = await session();
        const rows = await runBasicPitchWindows(
          audio.getChannelData(0),
          async (window) => {
            const out = await runBasicPitchWindow(ort, model, window);
            markAmtStep('window');
            try {
              const rowsOf = (name: string) => {
                const t = out[name];
                if (!t) throw new Error(AMT_ENGINE_ERROR);
                return unwrapBasicPitchOutput(t.data as Float32Array, t.dims);
              };
              return {
                frames: rowsOf(BASIC_PITCH_ONNX_OUTPUTS.frames),
                onsets: rowsOf(BASIC_PITCH_ONNX_OUTPUTS.onsets),
                contours: rowsOf(BASIC_PITCH_ONNX_OUTPUTS.contours)
              };
            } finally {
              for (const t of Object.values(out)) t.dispose();
            }
          },
          onProgress
        );
        return basicPitchNotes(rows.frames, rows.onsets, rows.contours);
      })
  };
}
