// Ways to run work later on the page's thread, injectable so tests can step them by hand.
import type { FrameSource } from './fade';

/** Time source of the practice engine and the sound scheduling; injectable so tests can drive it. */
export interface Timers {
  now(): number;
  requestAnimationFrame(callback: (frameTimeMs: number) => void): number;
  cancelAnimationFrame(handle: number): void;
}

const hasPerformance = () => typeof performance !== 'undefined' && typeof performance.now === 'function';

export const DEFAULT_TIMERS: Timers = {
  now: () => (hasPerformance() ? performance.now() : Date.now()),
  requestAnimationFrame: (callback) => {
    if (typeof globalThis.requestAnimationFrame === 'function') {
      return globalThis.requestAnimationFrame(callback);
    }
    // Outside a page (tests, workers): a ~60 Hz timer stands in for frames.
    return setTimeout(() => callback(DEFAULT_TIMERS.now()), 16) as unknown as number;
  },
  cancelAnimationFrame: (handle) => {
    if (typeof globalThis.cancelAnimationFrame === 'function') {
      globalThis.cancelAnimationFrame(handle);
    } else {
      clearTimeout(handle as unknown as ReturnType<typeof setTimeout>);
    }
  }
};

export interface TaskScheduler {
  now(): number;
  /** Runs `fn` in a later task, after pending input and rendering had their turn. */
  yieldTask(fn: () => void): void;
  setTimer(fn: () => void, ms: number): unknown;
  clearTimer(handle: unknown): void;
}

function messageChannelYield(): ((fn: () => void) => void) | null {
  if (typeof MessageChannel !== 'function' || typeof window === 'undefined') return null;
  // A posted message is a new task without the 4 ms clamp nested timers get.
  const channel = new MessageChannel();
  const queue: Array<() => void> = [];
  channel.port1.onmessage = () => queue.shift()?.();
  return (fn) => {
    queue.push(fn);
    channel.port2.postMessage(0);
  };
}

let pageYield: ((fn: () => void) => void) | null | undefined;

export const DEFAULT_SCHEDULER: TaskScheduler = {
  now: () => DEFAULT_TIMERS.now(),
  yieldTask: (fn) => {
    if (pageYield === undefined) pageYield = messageChannelYield();
    if (pageYield) pageYield(fn);
    else setTimeout(fn, 0);
  },
  setTimer: (fn, ms) => setTimeout(fn, ms),
  clearTimer: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>)
};

export const DEFAULT_FRAMES: FrameSource = DEFAULT_TIMERS;
