// The native synthesizer through the audio commands. Commands are not awaited (the native side
// applies them in arrival order) and their failures are swallowed; only `ensureRunning` answers.
import { isShellRuntime } from '../shell';
import {
  audioAllOff,
  audioBlip,
  audioEnsure,
  audioNoteOff,
  audioNoteOn,
  audioSetMuted,
  audioSetVolume
} from './commands';
import { DEFAULT_VELOCITY, DEFAULT_VOLUME } from './constants';
import { clamp, clampUnit } from './synth';
import type { EngineCore } from './types';

const quietly = (p: Promise<unknown>) => void p.catch(() => {});

/** Velocity as the native command takes it: an integer 1..127. */
export const nativeVelocity = (velocity: number): number =>
  clamp(Number.isFinite(velocity) ? Math.trunc(velocity) : 1, 1, 127);

export class NativeAudioEngine implements EngineCore {
  muted = false;
  #volume = DEFAULT_VOLUME;
  #running = false;

  get state(): string {
    return this.#running ? 'running' : 'none';
  }

  get volume(): number {
    return this.#volume;
  }

  setVolume(value: number): void {
    this.#volume = clampUnit(value);
    quietly(audioSetVolume(this.#volume));
  }

  async ensureRunning(): Promise<boolean> {
    if (!isShellRuntime()) {
      this.#running = false;
      return false;
    }
    try {
      await audioSetMuted(this.muted);
      await audioSetVolume(this.#volume);
      this.#running = await audioEnsure();
    } catch {
      this.#running = false;
    }
    return this.#running;
  }

  resume(): Promise<boolean> {
    return this.ensureRunning();
  }

  syncMute(): void {
    quietly(audioSetMuted(this.muted));
  }

  blip(): void {
    if (this.muted) return;
    quietly(audioBlip());
  }

  noteOn(note: number, velocity = DEFAULT_VELOCITY): void {
    if (this.muted) return;
    quietly(audioNoteOn(note, nativeVelocity(velocity)));
  }

  noteOff(note: number): void {
    quietly(audioNoteOff(note));
  }

  allOff(): void {
    quietly(audioAllOff());
  }
}
