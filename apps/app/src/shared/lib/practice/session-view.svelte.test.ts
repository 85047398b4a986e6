// @vitest-environment jsdom
import { flushSync } from 'svelte';
import { describe, expect, it } from 'vitest';
import { createListenerSet } from '../instrument/listeners';
import { watchSession } from './session-view.svelte';

// A session-like object: plain fields the test changes, then notifies as the session does.
function fakeSession() {
  const observers = createListenerSet<void>();
  const raw = {
    currentTime: 0,
    playing: false,
    score: { hits: 0 },
    subscribe: (listener: () => void) => observers.add(listener),
    notify: () => observers.emit()
  };
  return raw;
}

describe('watchSession', () => {
  it('wakes only the readers of the fields that moved, and stops with stop()', () => {
    const raw = fakeSession();
    const { view, stop } = watchSession(raw);
    const runs = { time: 0, playing: 0, score: 0 };
    const seen: unknown[] = [];
    const cleanup = $effect.root(() => {
      $effect(() => {
        seen.push(view.currentTime);
        runs.time++;
      });
      $effect(() => {
        void view.playing;
        runs.playing++;
      });
      $effect(() => {
        void view.score;
        runs.score++;
      });
    });
    flushSync();
    expect(runs).toEqual({ time: 1, playing: 1, score: 1 });

    // A frame of play: only the time moved.
    for (let frame = 1; frame <= 3; frame++) {
      raw.currentTime = frame / 60;
      raw.notify();
      flushSync();
    }
    expect(runs).toEqual({ time: 4, playing: 1, score: 1 });
    expect(seen.at(-1)).toBe(3 / 60);

    // A new object wakes its readers; a write through the view wakes without a notification.
    raw.score = { hits: 1 };
    raw.notify();
    view.playing = true;
    flushSync();
    expect(runs).toEqual({ time: 4, playing: 2, score: 2 });
    expect(raw.playing).toBe(true);

    stop();
    raw.currentTime = 9;
    raw.notify();
    flushSync();
    expect(runs.time).toBe(4);
    cleanup();
  });
});
