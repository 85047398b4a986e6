// Notes synthesized in the page with Web Audio oscillators. The context is made on first need
// and never closed; graph errors while releasing a note are ignored.
import {
  DEFAULT_VELOCITY,
  DEFAULT_VOLUME,
  SYNTH_ATTACK_SECONDS,
  SYNTH_RELEASE_SECONDS,
  WEBAUDIO_MASTER_SCALE
} from './constants';
import { clamp, clampUnit, midiToFrequency } from './synth';
import type { EngineCore } from './types';

/** The parts of the Web Audio API this engine uses; tests pass a fake. */
export interface AudioParamLike {
  value: number;
  setValueAtTime(value: number, time: number): unknown;
  exponentialRampToValueAtTime(value: number, time: number): unknown;
  cancelScheduledValues(time: number): unknown;
}
export interface AudioNodeLike {
  connect(destination: AudioNodeLike): unknown;
}
export interface GainNodeLike extends AudioNodeLike {
  gain: AudioParamLike;
}
export interface OscillatorLike extends AudioNodeLike {
  type: string;
  frequency: AudioParamLike;
  start(when?: number): void;
  stop(when?: number): void;
}
export interface AudioContextLike {
  readonly state: string;
  readonly currentTime: number;
  readonly destination: AudioNodeLike;
  resume(): Promise<void>;
  createGain(): GainNodeLike;
  createOscillator(): OscillatorLike;
}

export type AudioContextFactory = () => AudioContextLike | null;

/** The standard audio context, or its prefixed form; null where the page has neither. */
export const browserAudioContext: AudioContextFactory = () => {
  const g = globalThis as unknown as {
    AudioContext?: new () => AudioContextLike;
    webkitAudioContext?: new () => AudioContextLike;
  };
  const Ctor = g.AudioContext ?? g.webkitAudioContext;
  return Ctor ? new Ctor() : null;
};

const FLOOR = 0.0001;
const PARTIALS: ReadonlyArray<readonly [number, number]> = [
  [1, 1],
  [2, 0.22],
  [3, 0.08],
  [4, 0.04]
];

interface Voice {
  oscillators: OscillatorLike[];
  gain: GainNodeLike;
}

export class WebAudioEngine implements EngineCore {
  muted = false;
  #ctx: AudioContextLike | null = null;
  #master: GainNodeLike | null = null;
  #voices = new Map<number, Voice>();
  #volume = DEFAULT_VOLUME;

  constructor(private readonly createContext: AudioContextFactory = browserAudioContext) {}

  get state(): string {
    return this.#ctx ? this.#ctx.state : 'none';
  }

  #context(): AudioContextLike | null {
    if (this.#ctx) return this.#ctx;
    try {
      this.#ctx = this.createContext();
    } catch {
      this.#ctx = null;
    }
    if (!this.#ctx) return null;
    this.#master = this.#ctx.createGain();
    this.#master.gain.value = this.#volume * WEBAUDIO_MASTER_SCALE;
    this.#master.connect(this.#ctx.destination);
    return this.#ctx;
  }

  setVolume(value: number): void {
    this.#volume = clampUnit(value);
    if (!this.#ctx || !this.#master) return;
    const now = this.#ctx.currentTime;
    this.#master.gain.cancelScheduledValues(now);
    this.#master.gain.setValueAtTime(this.#volume * WEBAUDIO_MASTER_SCALE, now);
  }

  async resume(): Promise<boolean> {
    const ctx = this.#context();
    if (!ctx) return false;
    for (let tries = 0; tries < 2 && ctx.state === 'suspended'; tries++) {
      try {
        await ctx.resume();
      } catch {
        return false;
      }
    }
    return ctx.state === 'running';
  }

  blip(seconds = 0.1): void {
    if (this.muted || !this.#ctx || this.#ctx.state !== 'running' || !this.#master) return;
    const ctx = this.#ctx;
    const now = ctx.currentTime;
    const osc = ctx.createOscillator();
    const gain = ctx.createGain();
    osc.type = 'sine';
    osc.frequency.value = 880;
    gain.gain.setValueAtTime(FLOOR, now);
    gain.gain.exponentialRampToValueAtTime(0.35, now + 0.01);
    gain.gain.exponentialRampToValueAtTime(FLOOR, now + seconds);
    osc.connect(gain);
    gain.connect(this.#master);
    osc.start(now);
    osc.stop(now + seconds + 0.02);
  }

  noteOn(note: number, velocity = DEFAULT_VELOCITY): void {
    if (this.muted) return;
    const ctx = this.#context();
    if (!ctx || ctx.state === 'suspended' || !this.#master) return;
    this.noteOff(note);
    const f = midiToFrequency(note);
    const peak = clamp(velocity / 127, 0.08, 1) * 0.45;
    const now = ctx.currentTime;
    const gain = ctx.createGain();
    gain.gain.setValueAtTime(FLOOR, now);
    gain.gain.exponentialRampToValueAtTime(peak, now + SYNTH_ATTACK_SECONDS);
    gain.gain.exponentialRampToValueAtTime(0.7 * peak, now + 0.5);
    gain.connect(this.#master);
    const oscillators = PARTIALS.map(([multiple, level]) => {
      const osc = ctx.createOscillator();
      const partialGain = ctx.createGain();
      osc.type = 'sine';
      osc.frequency.value = f * multiple;
      partialGain.gain.value = level;
      osc.connect(partialGain);
      partialGain.connect(gain);
      osc.start(now);
      return osc;
    });
    this.#voices.set(note, { oscillators, gain });
  }

  noteOff(note: number): void {
    const voice = this.#voices.get(note);
    if (!voice || !this.#ctx) return;
    this.#voices.delete(note);
    try {
      const now = this.#ctx.currentTime;
      const g = voice.gain.gain;
      g.cancelScheduledValues(now);
      g.setValueAtTime(Math.max(g.value, FLOOR), now);
      g.exponentialRampToValueAtTime(FLOOR, now + SYNTH_RELEASE_SECONDS);
      for (const osc of voice.oscillators) osc.stop(now + 0.32);
    } catch {
      // the graph may already be gone
    }
  }

  allOff(): void {
    for (const note of [...this.#voices.keys()]) this.noteOff(note);
  }
}
