// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { cubicOut, fastDurationMs, parseDurationMs, releaseMotion } from './motion';

afterEach(() => document.documentElement.style.removeProperty('--duration-fast'));

describe('motion', () => {
  it.each([
    ['.2s', 200],
    ['0.3s', 300],
    ['150ms', 150],
    ['150MS', 150],
    [' 250ms ', 250],
    ['2S', 2000],
    ['fast', 200],
    ['', 200],
    ['12', 200],
    ['-1s', 200]
  ])('reads %j as %i ms', (raw, ms) => {
    expect(parseDurationMs(raw)).toBe(ms);
  });

  it('reads the token from the root element', () => {
    document.documentElement.style.setProperty('--duration-fast', '0.3s');
    expect(fastDurationMs()).toBe(300);
    document.documentElement.style.setProperty('--duration-fast', 'soon');
    expect(fastDurationMs()).toBe(200);
  });

  it('eases out cubically', () => {
    expect(cubicOut(0)).toBe(0);
    expect(cubicOut(1)).toBe(1);
    expect(cubicOut(0.5)).toBeCloseTo(0.875);
  });

  it('lets go of every animation made for an element once the element goes', () => {
    type Made = { onfinish: (() => void) | null; timeline: object | null; cancel: () => void; cancelled: boolean };
    const made: Made[] = [];
    const node = document.createElement('div');
    node.animate = (() => {
      const animation: Made = {
        onfinish: null,
        timeline: {},
        cancelled: false,
        cancel: () => (animation.cancelled = true)
      };
      made.push(animation);
      return animation;
    }) as unknown as Element['animate'];
    const motion = releaseMotion(node);
    // As the run-time does: a handler holding the element on each animation it makes.
    for (let i = 0; i < 3; i++) node.animate([], { duration: 10 }).onfinish = () => node.remove();
    expect(made).toHaveLength(3);
    expect(made.every((a) => a.onfinish !== null)).toBe(true);
    motion.destroy();
    expect(made).toEqual(made.map((a) => ({ ...a, onfinish: null, timeline: null, cancelled: true })));
  });
});

describe('motion under reduced motion', () => {
  it('caps slow animations at 200 ms and turns movement into a fade', async () => {
    vi.resetModules();
    const listeners: unknown[] = [];
    vi.stubGlobal('matchMedia', (query: string) => ({
      matches: query.includes('reduce'),
      media: query,
      addEventListener: (_: string, l: unknown) => listeners.push(l),
      removeEventListener: () => {}
    }));
    const m = await import('./motion');
    document.documentElement.style.setProperty('--duration-fast', '0.3s');
    expect(m.motionSettings()).toMatchObject({ duration: 200, reduced: true });
    expect(m.scaleInParams()).toMatchObject({ start: 1, duration: 200 });
    expect(m.sheetSlideParams()).toMatchObject({ y: 0, opacity: 0 });
    expect(m.toastSlideParams()).toMatchObject({ y: 0, opacity: 0 });
    document.documentElement.style.setProperty('--duration-fast', '150ms');
    expect(m.motionSettings().duration).toBe(150);
    vi.unstubAllGlobals();
  });

  it('moves and scales without the preference', async () => {
    vi.resetModules();
    vi.stubGlobal('matchMedia', (query: string) => ({
      matches: false,
      media: query,
      addEventListener: () => {},
      removeEventListener: () => {}
    }));
    const m = await import('./motion');
    document.documentElement.style.setProperty('--duration-fast', '0.3s');
    expect(m.motionSettings()).toMatchObject({ duration: 300, reduced: false });
    expect(m.scaleInParams().start).toBe(0.96);
    expect(m.sheetSlideParams().y).toBe(24);
    expect(m.toastSlideParams().y).toBe(12);
    vi.unstubAllGlobals();
  });
});
