import { describe, expect, it } from 'vitest';
import { PlaybackClock } from './clock';

const playingAt = (nowMs: number, setup: (c: PlaybackClock) => void = () => {}) => {
  const clock = new PlaybackClock();
  setup(clock);
  clock.play(nowMs);
  return clock;
};

describe('PlaybackClock', () => {
  it('starts stopped at 0 with no end', () => {
    const clock = new PlaybackClock();
    expect([clock.playing, clock.currentTime, clock.duration, clock.rate]).toEqual([false, 0, Infinity, 1]);
    expect(clock.tick(5000)).toBe(0);
  });

  it('advances with page time at its rate', () => {
    expect(playingAt(1000).tick(1500)).toBe(0.5);
    expect(playingAt(1000, (c) => (c.rate = 0.5)).tick(1500)).toBe(0.25);
  });

  it('stands still while held on every frame, then moves one frame', () => {
    const clock = playingAt(0);
    clock.tick(100);
    for (let t = 100; t <= 3100; t += 20) clock.hold(t);
    const held = clock.currentTime;
    expect(held).toBeCloseTo(0.1, 9);
    expect(clock.tick(3100 + 20)).toBeCloseTo(held + 0.02, 9);
  });

  it('stops exactly at the end and restarts from 0', () => {
    const clock = playingAt(0, (c) => (c.duration = 2.4));
    expect(clock.tick(999_999)).toBe(2.4);
    expect(clock.playing).toBe(false);
    expect(clock.tick(1_000_500)).toBe(2.4);
    clock.play(2_000_000);
    expect(clock.currentTime).toBe(0);
    expect(clock.tick(2_000_250)).toBe(0.25);
  });

  it('clamps seeks into the piece', () => {
    const cases: [number, number][] = [
      [-1, 0],
      [NaN, 0],
      [Infinity, 0],
      [99, 2.4],
      [1.25, 1.25]
    ];
    for (const [t, expected] of cases) {
      const clock = new PlaybackClock();
      clock.duration = 2.4;
      clock.seek(t);
      expect(clock.currentTime, String(t)).toBe(expected);
      expect(clock.playing).toBe(false);
    }
  });

  it('keeps playing from a seek position without a jump', () => {
    const clock = playingAt(0);
    clock.tick(1000);
    clock.seek(10, 1000);
    expect(clock.playing).toBe(true);
    expect(clock.tick(1000)).toBe(10);
    expect(clock.tick(1500)).toBe(10.5);
    // Without a time the old anchor time stays.
    clock.seek(20);
    expect(clock.tick(2000)).toBe(21);
  });

  it('resumes where it was paused; no time passes while paused', () => {
    const clock = playingAt(0);
    clock.pause(2000);
    expect([clock.playing, clock.currentTime]).toEqual([false, 2]);
    expect(clock.tick(9000)).toBe(2);
    clock.play(10_000);
    expect(clock.tick(10_500)).toBe(2.5);
    clock.play(11_000); // already playing: nothing changes
    expect(clock.tick(11_000)).toBe(3);
  });

  it('applies a rate change only from the moment it is made', () => {
    const clock = playingAt(0);
    clock.tick(1000);
    clock.rate = 2;
    clock.hold(1000);
    expect(clock.tick(2000)).toBe(3);
  });

  it('never runs backwards when a frame time is older than the play time', () => {
    const clock = playingAt(1000);
    expect(clock.tick(995)).toBe(0);
    expect(clock.tick(1100)).toBeCloseTo(0.1, 9);
  });

  it('keeps a number playhead whatever rate, end or frame time it is given', () => {
    // [rate, duration, play at, tick at, position, still playing]
    const cases: [number, number, number, number, number, boolean][] = [
      [Infinity, Infinity, 1000, 1000, 0, true],
      [Infinity, 2.4, 1000, 1001, 2.4, false],
      [NaN, Infinity, 0, 1000, 0, true],
      [-1, Infinity, 0, 1000, 0, true],
      [1, NaN, 0, 1500, 1.5, true],
      [1, -3, 0, 1000, 0, false],
      [1, Infinity, 0, NaN, 0, true]
    ];
    for (const [rate, duration, playAt, tickAt, position, playing] of cases) {
      const label = `rate ${rate}, duration ${duration}, tick ${tickAt}`;
      const clock = playingAt(playAt, (c) => {
        c.rate = rate;
        c.duration = duration;
      });
      expect(clock.tick(tickAt), label).toBe(position);
      expect(clock.playing, label).toBe(playing);
    }
    const seeking = new PlaybackClock();
    seeking.duration = NaN;
    seeking.seek(3);
    expect(seeking.currentTime).toBe(3);
  });

  it('resets to a stopped clock at 0', () => {
    const clock = playingAt(0);
    clock.tick(5000);
    clock.reset();
    expect([clock.playing, clock.currentTime]).toEqual([false, 0]);
    clock.play(100);
    expect(clock.tick(600)).toBe(0.5);
  });
});
