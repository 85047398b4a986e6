// Ways to run work later on the page's thread, injectable so tests can step them by hand.
import { DEFAULT_TIMERS } from '../practice/clock';
import type { FrameSource } from './fade';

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
