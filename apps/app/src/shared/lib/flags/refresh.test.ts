import { afterEach, describe, expect, it, vi } from 'vitest';
import { createFlagsRefreshScheduler, startFlagsRefresh } from './refresh';

const runtime = vi.hoisted(() => ({ refreshFlags: vi.fn(async () => 'ok' as const), flagsTtlMs: () => 1000 }));
vi.mock('./runtime.svelte', () => runtime);

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

/** A scheduler over scripted refresh results and a hand-driven clock. */
function harness(results: Array<'ok' | 'error' | 'throw'>, ttl = 60000) {
  const timers = new Map<number, { action: () => void; delay: number }>();
  let id = 0;
  let visible = true;
  let calls = 0;
  const waits: number[] = [];
  const s = createFlagsRefreshScheduler<number>({
    refresh: async () => {
      const r = results[calls++] ?? 'ok';
      if (r === 'throw') throw new Error('boom');
      return r;
    },
    ttlMs: () => ttl,
    visible: () => visible,
    schedule: (action, delay) => {
      timers.set(++id, { action, delay });
      waits.push(delay);
      return id;
    },
    cancel: (t) => void timers.delete(t)
  });
  return {
    s,
    waits,
    calls: () => calls,
    timers,
    setVisible: (v: boolean) => (visible = v),
    /** Fires the one pending timer and lets the refresh settle. */
    async fire() {
      expect(timers.size).toBe(1);
      const [[key, t]] = [...timers];
      timers.delete(key);
      t.action();
      await new Promise((r) => setTimeout(r, 0));
    }
  };
}

describe('flags refresh schedule', () => {
  it('backs off 60, 120, 300, 300 s after failures and resets after a success', async () => {
    const h = harness(['error', 'throw', 'error', 'error', 'ok', 'error']);
    await h.s.start();
    for (let i = 0; i < 5; i++) await h.fire();
    expect(h.waits).toEqual([60000, 120000, 300000, 300000, 60000, 60000]);
    expect(h.calls()).toBe(6);
  });

  it('plans the next regular refresh a time-to-live later', async () => {
    const h = harness(['ok', 'ok'], 1000);
    await h.s.start();
    await h.fire();
    expect(h.waits).toEqual([1000, 1000]);
  });

  it('refreshes a hidden page once at start, then waits until it becomes visible', async () => {
    const h = harness(['ok', 'ok']);
    h.setVisible(false);
    await h.s.start();
    expect(h.calls()).toBe(1);
    expect(h.timers.size).toBe(0);
    h.setVisible(true);
    await h.s.onVisible(true);
    expect(h.calls()).toBe(2);
    expect(h.timers.size).toBe(1);
    h.setVisible(false);
    await h.s.onVisible(false);
    expect(h.timers.size).toBe(0);
  });

  it('keeps one refresh in flight and plans nothing after stop', async () => {
    let release!: (r: 'ok') => void;
    let calls = 0;
    const timers: number[] = [];
    const s = createFlagsRefreshScheduler<number>({
      refresh: () => {
        calls++;
        return new Promise((r) => (release = r));
      },
      ttlMs: () => 5,
      visible: () => true,
      schedule: (_a, d) => (timers.push(d), timers.length),
      cancel: () => {}
    });
    const first = s.start();
    await s.onVisible(true);
    expect(calls).toBe(1);
    s.stop();
    release('ok');
    await first;
    expect(timers).toEqual([]);
    await s.onVisible(true);
    expect(calls).toBe(1);
  });
});

describe('flags refresh wired to the page', () => {
  it('refreshes at start and after each time-to-live, pauses while hidden, and stops cleanly', async () => {
    vi.useFakeTimers();
    const listeners = new Map<string, () => void>();
    const doc = {
      visibilityState: 'visible',
      addEventListener: (type: string, fn: () => void) => listeners.set(type, fn),
      removeEventListener: (type: string) => listeners.delete(type)
    };
    vi.stubGlobal('document', doc);
    vi.stubGlobal('window', {});
    runtime.refreshFlags.mockClear();
    const stop = startFlagsRefresh();
    await vi.advanceTimersByTimeAsync(0);
    expect(runtime.refreshFlags).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1000);
    expect(runtime.refreshFlags).toHaveBeenCalledTimes(2);
    doc.visibilityState = 'hidden';
    listeners.get('visibilitychange')!();
    await vi.advanceTimersByTimeAsync(10000);
    expect(runtime.refreshFlags).toHaveBeenCalledTimes(2);
    doc.visibilityState = 'visible';
    listeners.get('visibilitychange')!();
    await vi.advanceTimersByTimeAsync(0);
    expect(runtime.refreshFlags).toHaveBeenCalledTimes(3);
    stop();
    expect(listeners.has('visibilitychange')).toBe(false);
    await vi.advanceTimersByTimeAsync(10000);
    expect(runtime.refreshFlags).toHaveBeenCalledTimes(3);
  });

  it('does nothing without a document', () => {
    runtime.refreshFlags.mockClear();
    const stop = startFlagsRefresh();
    stop();
    expect(runtime.refreshFlags).not.toHaveBeenCalled();
  });
});
