// @vitest-environment jsdom
// The add dialog's progress line: a time estimate only where progress runs with the time left.
// An engine's start reports uneven steps (its run-time a third of the way, its model near the
// end): an estimate from them once said "~1 min" seconds before the import ended.
import { render } from '@testing-library/svelte';
import { afterEach, describe, expect, it, vi } from 'vitest';
import AmtProgress from './AmtProgress.svelte';
import type { AmtStageTexts } from './add-deps';

const stageTexts: AmtStageTexts = {
  amtStageText: (stage) => stage,
  formatEta: (ms) => `~${Math.round(ms / 1000)} s`
};

afterEach(() => {
  vi.restoreAllMocks();
});

describe('AmtProgress', () => {
  it.each([
    ['engine', null],
    ['prepare', null],
    // A second of connecting at 0 %, then 30 % in 2 s: 4 s left.
    ['transcribe', '~4 s'],
    ['download', '~4 s']
  ])('at 40 percent of "%s" the estimate is %s', async (stage, eta) => {
    const now = vi.spyOn(performance, 'now').mockReturnValue(0);
    const props = { amtStage: stage, progress: 0, busy: true, stageTexts, onCancel: vi.fn() };
    const { container, rerender, unmount } = render(AmtProgress, { props });
    now.mockReturnValue(1000);
    await rerender({ ...props, progress: 0.1 });
    now.mockReturnValue(3000);
    await rerender({ ...props, progress: 0.4 });
    const status = container.querySelector('[role=status]')?.textContent ?? '';
    expect(status).toBe(eta ? `${stage} · ${eta}` : stage);
    unmount();
  });
});
