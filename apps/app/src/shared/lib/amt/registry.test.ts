import { describe, expect, it, vi } from 'vitest';
import { amtEngineLabelKey, formatEngineSize, getAmtEngine, isServerAmtEngine, listAmtEngines } from '.';
import { prepareAmtEngine, registerAmtEngine, resolveAmtEngine } from './registry';
import { type AmtEngine } from './types';
import { AMT_ENGINE_ENTRIES } from './engine-ids';
import { basicPitchFrameCount, frameBasicPitchAudio, unwrapBasicPitchOutput } from './basic-pitch-framing';

describe('engine registry', () => {
  it('keeps one object per id and falls back to the default only when resolving', () => {
    expect(getAmtEngine('basic-pitch-ort')).toBe(getAmtEngine('basic-pitch-ort'));
    expect(resolveAmtEngine('nope').id).toBe('basic-pitch-tfjs');
    expect(resolveAmtEngine(undefined)).toBe(getAmtEngine('basic-pitch-tfjs'));
    expect(() => getAmtEngine('nope')).toThrow('youtube:amt_engine');
  });

  it('answers an engine registered from outside, made once', () => {
    let made = 0;
    const fake = { id: 'transkun-ort', inputSampleRate: 44100 } as AmtEngine;
    registerAmtEngine('transkun-ort', () => {
      made += 1;
      return fake;
    });
    expect(getAmtEngine('transkun-ort')).toBe(fake);
    expect(resolveAmtEngine('transkun-ort')).toBe(fake);
    expect(made).toBe(1);
  });

  it('prepares ahead only an engine that ships with the app, and lets a failed preparation go', async () => {
    const loads = { 'basic-pitch-ort': vi.fn(async () => Promise.reject(new Error('no'))), 'transkun-ort': vi.fn() };
    for (const id of ['basic-pitch-ort', 'transkun-ort'] as const) {
      registerAmtEngine(id, () => ({ ...AMT_ENGINE_ENTRIES[id], load: loads[id] }) as unknown as AmtEngine);
      prepareAmtEngine(id);
    }
    expect([loads['basic-pitch-ort'].mock.calls.length, loads['transkun-ort'].mock.calls.length]).toEqual([1, 0]);
  });

  it('describes the engines for menus and the server', () => {
    expect(listAmtEngines().map((e) => e.id)).toEqual(['basic-pitch-tfjs', 'basic-pitch-ort', 'transkun-ort']);
    expect(listAmtEngines({ serverOnly: true }).map((e) => e.id)).toEqual(['basic-pitch-ort', 'transkun-ort']);
    expect([isServerAmtEngine('basic-pitch-ort'), isServerAmtEngine('transkun-ort')]).toEqual([true, true]);
    expect([isServerAmtEngine('basic-pitch-tfjs'), isServerAmtEngine(null)]).toEqual([false, false]);
    const ort = getAmtEngine('basic-pitch-ort');
    expect([ort.labelKey, ort.sizeBytesApprox, ort.inputSampleRate]).toEqual([
      'search.youtube.engine.ort',
      15728640,
      22050
    ]);
    expect(getAmtEngine('basic-pitch-tfjs').labelKey).toBe('search.youtube.engine.tfjs');
    expect([amtEngineLabelKey('transkun-ort'), amtEngineLabelKey(null)]).toEqual([
      'search.youtube.engine.transkun',
      'search.youtube.engine.unknown'
    ]);
  });

  it.each([
    [8388608, '~8 MB'],
    [100000, '~1 MB'],
    [0, '~1 MB'],
    [62914560, '~60 MB'],
    [1572864, '~2 MB']
  ])('formats %i bytes as %s', (bytes, text) => {
    expect(formatEngineSize(bytes)).toBe(text);
  });
});

describe('Basic Pitch framing', () => {
  it('one second fits one window and keeps 86 of its 142 rows', () => {
    const windows = frameBasicPitchAudio(new Float32Array(22050).fill(0.5));
    expect(windows).toHaveLength(1);
    expect(windows[0]).toHaveLength(43844);
    // 3840 lead-in zeros, the audio, then zero padding.
    expect([windows[0][3839], windows[0][3840], windows[0][3840 + 22049], windows[0][3840 + 22050]]).toEqual([
      0, 0.5, 0.5, 0
    ]);
    expect(basicPitchFrameCount(22050)).toBe(86);
    expect(unwrapBasicPitchOutput(new Float32Array(172 * 88), [1, 172, 88])).toHaveLength(142);
  });

  it('needs a second window one sample after 36164 - 3840', () => {
    expect(frameBasicPitchAudio(new Float32Array(36164 - 3840))).toHaveLength(1);
    expect(frameBasicPitchAudio(new Float32Array(36164 - 3840 + 1))).toHaveLength(2);
  });

  it('overlapping windows start 36164 padded samples apart', () => {
    const samples = Float32Array.from({ length: 80000 }, (_, i) => i + 1);
    const windows = frameBasicPitchAudio(samples);
    expect(windows).toHaveLength(Math.ceil((80000 + 3840) / 36164));
    // Window 1 begins at padded sample 36164 = audio sample 32324 (value 32325).
    expect(windows[1][0]).toBe(32325);
    expect(windows[1][43843]).toBe(32325 + 43843);
    expect(windows[2][80000 + 3840 - 2 * 36164 - 1]).toBe(80000);
    expect(windows[2][80000 + 3840 - 2 * 36164]).toBe(0);
  });

  it('unwraps batch 0 without 15 frames at each end', () => {
    const dims = [2, 40, 3];
    const data = Float32Array.from({ length: 2 * 40 * 3 }, (_, i) => i);
    const rows = unwrapBasicPitchOutput(data, dims);
    expect(rows).toHaveLength(10);
    expect(rows[0]).toEqual([45, 46, 47]);
    expect(rows[9]).toEqual([72, 73, 74]);
    expect(() => unwrapBasicPitchOutput(data, [40, 3])).toThrow('amt_bad_tensor_rank');
  });
});
