export type JudgeMode = 'wait' | 'window';

export interface JudgeOptions {
  mode?: JudgeMode;
  windowSeconds?: number;
}

export interface JudgeEvent {
  kind: 'hit' | 'wrong' | 'miss';
  pitches: number[];
}

export interface JudgeSummary {
  correct: number;
  wrong: number;
  misses: number;
}

const toPitch = (p: number) => Math.trunc(p);

/**
 * Compares the keys held on the instrument with a target set of pitches and
 * counts hits, wrong notes and misses.
 */
export class PracticeJudge {
  readonly mode: JudgeMode;
  readonly windowSeconds: number;

  private expected: number[] = [];
  private readonly live = new Set<number>();
  private resolved = false;
  private windowStart: number | null = null;
  private correct = 0;
  private wrong = 0;
  private misses = 0;

  constructor(options: JudgeOptions = {}) {
    this.mode = options.mode ?? 'wait';
    this.windowSeconds = options.windowSeconds ?? 0.5;
  }

  getExpected(): number[] {
    return [...this.expected];
  }

  getLive(): number[] {
    return [...this.live].sort((a, b) => a - b);
  }

  summary(): JudgeSummary {
    return { correct: this.correct, wrong: this.wrong, misses: this.misses };
  }

  resetSession(): void {
    this.expected = [];
    this.live.clear();
    this.resolved = false;
    this.windowStart = null;
    this.correct = 0;
    this.wrong = 0;
    this.misses = 0;
  }

  clearLive(): void {
    this.live.clear();
  }

  setExpected(pitches: number[]): JudgeEvent[] {
    const events: JudgeEvent[] = [];
    if (!this.resolved && this.expected.length > 0) events.push(this.miss());
    this.expected = [...new Set(pitches.filter(Number.isFinite).map(toPitch))].sort((a, b) => a - b);
    this.resolved = this.expected.length === 0;
    this.windowStart = null;
    if (this.expected.length > 0 && this.allHeld()) events.push(this.hit());
    return events;
  }

  noteOn(pitch: number): JudgeEvent[] {
    if (!Number.isFinite(pitch)) return [];
    const p = toPitch(pitch);
    this.live.add(p);
    if (this.expected.length === 0 || this.resolved) return [];
    const events: JudgeEvent[] = [];
    if (!this.expected.includes(p)) {
      this.wrong += 1;
      events.push({ kind: 'wrong', pitches: [p] });
    }
    if (this.allHeld()) events.push(this.hit());
    return events;
  }

  noteOff(pitch: number): JudgeEvent[] {
    this.live.delete(toPitch(pitch));
    return [];
  }

  tick(time: number): JudgeEvent[] {
    if (this.mode !== 'window' || this.resolved || this.expected.length === 0) return [];
    if (this.windowStart === null) {
      this.windowStart = time;
      return [];
    }
    return time - this.windowStart >= this.windowSeconds ? [this.miss()] : [];
  }

  expire(): JudgeEvent[] {
    if (this.resolved || this.expected.length === 0) return [];
    return [this.miss()];
  }

  private allHeld(): boolean {
    return this.expected.every((p) => this.live.has(p));
  }

  private hit(): JudgeEvent {
    this.correct += 1;
    this.resolved = true;
    return { kind: 'hit', pitches: [...this.expected] };
  }

  private miss(): JudgeEvent {
    const missing = this.expected.filter((p) => !this.live.has(p));
    this.misses += 1;
    this.resolved = true;
    return { kind: 'miss', pitches: missing.length > 0 ? missing : [...this.expected] };
  }
}
