// The page's time source lives with the sound scheduling, which runs on it too.
import { DEFAULT_TIMERS, type Timers } from '../sound';

export { DEFAULT_TIMERS, type Timers };

/**
 * The playhead, in piece seconds. It owns no timer: the caller ticks it with
 * page milliseconds on every frame.
 */
export class PlaybackClock {
  playing = false;
  currentTime = 0;
  duration = Number.POSITIVE_INFINITY;
  rate = 1;

  private anchorMs = 0;
  private anchorPos = 0;

  play(nowMs: number): void {
    if (this.playing) return;
    if (this.currentTime >= this.end()) this.currentTime = 0;
    this.playing = true;
    this.anchorMs = nowMs;
    this.anchorPos = this.currentTime;
  }

  pause(nowMs: number): void {
    if (!this.playing) return;
    this.tick(nowMs);
    this.playing = false;
    this.anchorMs = 0;
    this.anchorPos = this.currentTime;
  }

  reset(): void {
    this.playing = false;
    this.currentTime = 0;
    this.anchorMs = 0;
    this.anchorPos = 0;
  }

  seek(t: number, nowMs?: number): void {
    const target = Number.isFinite(t) ? t : 0;
    this.currentTime = Math.min(Math.max(target, 0), this.end());
    this.anchorPos = this.currentTime;
    if (this.playing) {
      if (nowMs !== undefined) this.anchorMs = nowMs;
    } else {
      this.anchorMs = 0;
    }
  }

  /** Discards the time since the last anchor: the playhead stands still. */
  hold(nowMs: number): void {
    if (!this.playing) return;
    this.anchorMs = nowMs;
    this.anchorPos = this.currentTime;
  }

  tick(nowMs: number): number {
    if (!this.playing) return this.currentTime;
    // A frame time can be a little older than the reading taken at play():
    // the playhead never runs backwards.
    const elapsedMs = Math.max(0, nowMs - this.anchorMs);
    // The rate and end are written from outside: a rate that is not a number >= 0 holds the
    // playhead, and no elapsed time moves nothing even at an infinite rate, so it never turns NaN.
    const rate = this.rate >= 0 ? this.rate : 0;
    const pos = elapsedMs > 0 && rate > 0 ? this.anchorPos + (elapsedMs / 1000) * rate : this.anchorPos;
    const end = this.end();
    this.currentTime = Math.min(pos, end);
    if (this.currentTime >= end) {
      this.playing = false;
      this.anchorMs = 0;
      this.anchorPos = this.currentTime;
    }
    return this.currentTime;
  }

  /** The end as used: a NaN duration counts as no end, a negative one as 0. */
  private end(): number {
    return Number.isNaN(this.duration) ? Number.POSITIVE_INFINITY : Math.max(0, this.duration);
  }
}
