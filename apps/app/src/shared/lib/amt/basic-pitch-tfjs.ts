// Basic Pitch on the graph-model run-time: the package's own model class frames and runs the audio.
import { clampFraction, engineStep, retryingOnce } from './engine-error';
import { basicPitchNotes, importBasicPitchNotes } from './basic-pitch-notes';
import { AMT_ENGINE_ENTRIES } from './engine-ids';
import type { AmtEngine, AmtProgress } from './types';

export const BASIC_PITCH_GRAPH_MODEL_URL = '/basic-pitch/model.json';

const importGraphModel = retryingOnce(() => import('@spotify/basic-pitch/esm/inference.js'));

export function createBasicPitchTfjsEngine(): AmtEngine {
  type Model = InstanceType<Awaited<ReturnType<typeof importGraphModel>>['BasicPitch']>;
  let model: Model | null = null;
  const ready = async (): Promise<Model> => {
    const { BasicPitch } = await importGraphModel();
    if (!model) {
      const created = new BasicPitch(BASIC_PITCH_GRAPH_MODEL_URL);
      model = created;
      // A model that failed to load is not kept: the next call loads it again.
      created.model.catch(() => {
        if (model === created) model = null;
      });
    }
    return model;
  };
  return {
    ...AMT_ENGINE_ENTRIES['basic-pitch-tfjs'],
    load: (onProgress?: AmtProgress) =>
      engineStep(async () => {
        // The package loads the model lazily; wait for it so load failures surface here.
        await (
          await ready()
        ).model;
        await importBasicPitchNotes();
        onProgress?.(1);
      }),
    transcribe: (audio, onProgress) =>
      engineStep(async () => {
        const basicPitch = await ready();
        const frames: number[][] = [];
        const onsets: number[][] = [];
        const contours: number[][] = [];
        await basicPitch.evaluateModel(
          audio,
          (f, o, c) => {
            frames.push(...f);
            onsets.push(...o);
            contours.push(...c);
          },
          (p) => onProgress(clampFraction(p))
        );
        return basicPitchNotes(frames, onsets, contours);
      })
  };
}
