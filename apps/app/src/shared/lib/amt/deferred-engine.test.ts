import { describe, expect, it, vi } from 'vitest';
import {
  deferredAmtEngine,
  importBasicPitchOrtEngine,
  importBasicPitchTfjsEngine,
  importTranskunOrtEngine
} from './deferred-engine';
import { AMT_ENGINE_ENTRIES, type AmtEngineId } from './engine-ids';
import { getAmtEngine } from './registry';
import type { AmtEngine, AmtTranscription } from './types';

const audio = { sampleRate: 44100, numberOfChannels: 1 } as AudioBuffer;
const transcription: AmtTranscription = {
  notes: [{ pitchMidi: 60, startTimeSeconds: 0, durationSeconds: 1, amplitude: 0.5 }]
};

function realEngine(over: Partial<AmtEngine> = {}): AmtEngine {
  return {
    ...AMT_ENGINE_ENTRIES['transkun-ort'],
    load: vi.fn(async (onProgress?: (f: number) => void) => onProgress?.(1)),
    transcribe: vi.fn(async () => transcription),
    ...over
  };
}

describe('deferred engine', () => {
  it('describes itself without importing and imports once for concurrent and later calls', async () => {
    const real = realEngine();
    let release = () => {};
    const importEngine = vi.fn(() => new Promise<AmtEngine>((resolve) => (release = () => resolve(real))));
    const engine = deferredAmtEngine('transkun-ort', importEngine);
    expect([engine.id, engine.labelKey, engine.sizeBytesApprox, engine.inputSampleRate]).toEqual([
      'transkun-ort',
      'search.youtube.engine.transkun',
      62914560,
      44100
    ]);
    expect(importEngine).not.toHaveBeenCalled();

    const progress: number[] = [];
    const both = Promise.all([engine.load((p) => progress.push(p)), engine.transcribe(audio, () => {})]);
    release();
    const [, result] = await both;
    expect(result).toBe(transcription);
    await engine.load();
    expect(importEngine).toHaveBeenCalledTimes(1);
    expect(progress).toEqual([1]);
    expect(real.load).toHaveBeenCalledTimes(2);
    expect(real.transcribe).toHaveBeenCalledWith(audio, expect.any(Function));
  });

  it('fails the call with the engine error when the import fails, and imports again next time', async () => {
    const cause = new TypeError('Failed to fetch dynamically imported module');
    const importEngine = vi.fn().mockRejectedValueOnce(cause).mockResolvedValue(realEngine());
    const engine = deferredAmtEngine('basic-pitch-ort', importEngine);
    const failed = await engine.load().catch((error: Error) => error);
    expect(failed).toMatchObject({ message: 'youtube:amt_engine', cause });
    await expect(engine.transcribe(audio, () => {})).resolves.toBe(transcription);
    expect(importEngine).toHaveBeenCalledTimes(2);
  });

  it("passes the real engine's own failures on unchanged", async () => {
    const own = new Error('youtube:transkun_download');
    const engine = deferredAmtEngine('transkun-ort', async () =>
      realEngine({ load: () => Promise.reject(own), transcribe: () => Promise.reject(new Error('bad shape')) })
    );
    await expect(engine.load()).rejects.toBe(own);
    await expect(engine.transcribe(audio, () => {})).rejects.toThrow(/^youtube:amt_engine$/);
  });

  it.each<[AmtEngineId, () => Promise<AmtEngine>]>([
    ['basic-pitch-tfjs', importBasicPitchTfjsEngine],
    ['basic-pitch-ort', importBasicPitchOrtEngine],
    ['transkun-ort', importTranskunOrtEngine]
  ])('%s: the registry and the imported engine agree on name, size and rate', async (id, importEngine) => {
    const fields = ({ id, labelKey, sizeBytesApprox, inputSampleRate }: AmtEngine) => ({
      id,
      labelKey,
      sizeBytesApprox,
      inputSampleRate
    });
    expect(fields(await importEngine())).toEqual(fields(getAmtEngine(id)));
  });
});
