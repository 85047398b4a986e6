// @vitest-environment jsdom
// The add dialog's progress line: a time estimate only where progress runs with the time left.
// An engine's start reports uneven steps (its run-time a third of the way, its model near the
// end): an estimate from them once said "~1 min" seconds before the import ended.
import { render } from '@testing-library/svelte';
import { describe, expect, it, vi } from 'vitest';
import AmtProgress from './AmtProgress.svelte';
import type { AmtStageTexts } from './add-deps';

const stageTexts: AmtStageTexts = {
  amtStageText: (stage) => stage,
  // As the real estimate would say 20 s in at 30 %: about a minute left.
  estimateEtaMs: (_, progress) => (progress === null ? null : 60_000),
  smoothEtaMs: (_, next) => next,
  formatEta: (ms) => `~${ms / 1000} s`
};

describe('AmtProgress', () => {
  it.each([
    ['engine', null],
    ['prepare', null],
    ['transcribe', '~60 s'],
    ['download', '~60 s']
  ])('at 30 percent of "%s" the estimate is %s', (stage, eta) => {
    const { container, unmount } = render(AmtProgress, {
      props: { amtStage: stage, progress: 0.3, busy: true, stageTexts, onCancel: vi.fn() }
    });
    const status = container.querySelector('[role=status]')?.textContent ?? '';
    expect(status).toBe(eta ? `${stage} · ${eta}` : stage);
    unmount();
  });
});
