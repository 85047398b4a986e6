// Basic Pitch on ONNX Runtime: the network converted at build time from the graph model, run one
// window at a time; only the rows that belong to the audio are kept.
import {
  BASIC_PITCH_WINDOW,
  basicPitchFrameCount,
  frameBasicPitchAudio,
  unwrapBasicPitchOutput
} from './basic-pitch-framing';
import { basicPitchNotes, importBasicPitchNotes } from './basic-pitch-notes';
import { AMT_ENGINE_ERROR, engineStep, retryingOnce } from './engine-error';
import { createOrtSession, loadOnnxRuntime } from './onnx-runtime';
import { AMT_ENGINE_ENTRIES, BASIC_PITCH_SAMPLE_RATE } from './engine-ids';
import type { AmtEngine, AmtProgress } from './types';

export const BASIC_PITCH_ONNX_URL = '/basic-pitch-ort/nmp.onnx';
export const BASIC_PITCH_ONNX_INPUT = 'serving_default_input_2:0';
export const BASIC_PITCH_ONNX_OUTPUTS = {
  contours: 'StatefulPartitionedCall:0',
  frames: 'StatefulPartitionedCall:1',
  onsets: 'StatefulPartitionedCall:2'
} as const;

/** Checks that the audio is what the network was trained on. */
export function requireMonoAt(audio: AudioBuffer, rate: number): void {
  if (audio.sampleRate !== rate || audio.numberOfChannels !== 1) throw new Error(AMT_ENGINE_ERROR);
}

export function createBasicPitchOrtEngine(): AmtEngine {
  const session = retryingOnce(() => createOrtSession(BASIC_PITCH_ONNX_URL));
  return {
    ...AMT_ENGINE_ENTRIES['basic-pitch-ort'],
    load: (onProgress?: AmtProgress) =>
      engineStep(async () => {
        await session();
        await importBasicPitchNotes();
        onProgress?.(1);
      }),
    transcribe: (audio, onProgress) =>
      engineStep(async () => {
        requireMonoAt(audio, BASIC_PITCH_SAMPLE_RATE);
        const ort = await loadOnnxRuntime();
        const model = await session();
        const samples = audio.getChannelData(0);
        const need = basicPitchFrameCount(samples.length);
        const windows = frameBasicPitchAudio(samples);
        const frames: number[][] = [];
        const onsets: number[][] = [];
        const contours: number[][] = [];
        let have = 0;
        for (let i = 0; i < windows.length; i++) {
          onProgress(i / windows.length);
          const input = new ort.Tensor('float32', windows[i], [1, BASIC_PITCH_WINDOW, 1]);
          const out = await model.run({ [BASIC_PITCH_ONNX_INPUT]: input });
          const rows = (name: string) => {
            const t = out[name];
            if (!t) throw new Error(AMT_ENGINE_ERROR);
            return unwrapBasicPitchOutput(t.data as Float32Array, t.dims);
          };
          const f = rows(BASIC_PITCH_ONNX_OUTPUTS.frames);
          const o = rows(BASIC_PITCH_ONNX_OUTPUTS.onsets);
          const c = rows(BASIC_PITCH_ONNX_OUTPUTS.contours);
          input.dispose();
          for (const t of Object.values(out)) t.dispose();
          if (have >= need) continue;
          const keep = Math.min(f.length, need - have);
          frames.push(...f.slice(0, keep));
          onsets.push(...o.slice(0, keep));
          contours.push(...c.slice(0, keep));
          have += keep;
        }
        onProgress(1);
        return basicPitchNotes(frames, onsets, contours);
      })
  };
}
