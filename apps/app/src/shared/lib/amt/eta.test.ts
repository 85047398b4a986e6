import { describe, expect, it } from 'vitest';
import { estimateEtaMs, nextStageEta, smoothEtaMs, type StageEta } from './eta';

/** A 10 s stage's reports (every 100 ms unless told): progress and the true time left. */
type Run = { at: number; progress: number; leftMs: number }[];
const run = (progressAt: (ms: number) => number, endMs = 10_000, stepMs = 100): Run =>
  Array.from({ length: endMs / stepMs }, (_, i) => {
    const at = i * stepMs;
    return { at, progress: progressAt(at), leftMs: endMs - at };
  });

describe('the time left of a stage', () => {
  it.each([
    // name, reports, first estimate at (ms), estimate / time left: lowest, highest
    ['steady from 0', run((ms) => ms / 10_000), 1100, 1, 1],
    // A download reports 0 while it connects: the clock waits for the first byte.
    ['1 s of connecting, then steady', run((ms) => Math.max(0, (ms - 1000) / 9000)), 2100, 0.5, 2],
    ['a resumed download from 60 %', run((ms) => 0.6 + (0.4 * ms) / 10_000), 1100, 0.5, 1],
    // A transcription reports window by window, one a second.
    ['a report a second', run((ms) => ms / 10_000, 10_000, 1000), 2000, 1, 1]
  ])('%s', (_, reports, firstAt, lowest, highest) => {
    let clock: StageEta | null = null;
    const shown: { at: number; ratio: number }[] = [];
    for (const { at, progress, leftMs } of reports) {
      clock = nextStageEta(clock, 'download', progress, at);
      if (clock.etaMs !== null) shown.push({ at, ratio: clock.etaMs / leftMs });
    }
    expect(shown[0]?.at).toBe(firstAt);
    for (const { at, ratio } of shown) {
      expect(ratio, `at ${at} ms`).toBeGreaterThanOrEqual(lowest - 1e-9);
      expect(ratio, `at ${at} ms`).toBeLessThanOrEqual(highest + 1e-9);
    }
  });

  it('starts a new clock for a new stage and after progress goes back', () => {
    let clock = nextStageEta(null, 'download', 0, 0);
    clock = nextStageEta(clock, 'download', 0.1, 1000);
    clock = nextStageEta(clock, 'download', 0.5, 5000);
    expect(clock.etaMs).toBe(5000);
    // A second file from 0: no estimate until it has moved for a second.
    clock = nextStageEta(clock, 'download', 0, 5000);
    clock = nextStageEta(clock, 'download', 0.2, 6000);
    expect(clock.etaMs).toBeNull();
    clock = nextStageEta(clock, 'download', 0.4, 7000);
    expect(clock.etaMs).toBe(3000);
    // The next stage's first report only sets where it starts from.
    clock = nextStageEta(clock, 'transcribe', 0.5, 30_000);
    expect(clock.etaMs).toBeNull();
    clock = nextStageEta(clock, 'transcribe', null, 40_000);
    expect(clock.etaMs).toBeNull();
  });

  it('estimates only past 2 % and one second of moving work, and keeps a long estimate through a drop', () => {
    expect(estimateEtaMs(10_000, 0, 0.5)).toBe(10_000);
    expect(estimateEtaMs(10_000, 0.4, 0.5)).toBeCloseTo(50_000);
    expect(estimateEtaMs(999, 0, 0.5)).toBeNull();
    expect(estimateEtaMs(10_000, 0.3, 0.319)).toBeNull();
    for (const p of [1, Number.NaN]) expect(estimateEtaMs(10_000, 0, p)).toBeNull();
    expect(smoothEtaMs(20_000, 500, 0.5)).toBe(20_000);
    expect(smoothEtaMs(20_000, 500, 0.96)).toBe(500);
    expect(smoothEtaMs(20_000, 500, null)).toBe(20_000);
    expect(smoothEtaMs(null, 500, 0.5)).toBe(500);
    expect(smoothEtaMs(4000, 500, 0.5)).toBe(500);
    expect(smoothEtaMs(20_000, null, 0.5)).toBeNull();
  });
});
