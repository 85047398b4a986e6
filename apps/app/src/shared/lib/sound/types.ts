// What every page sound engine offers, and the facade's own interface.
import type { SoundEngine as SoundEngineId } from '../settings';

export type { SoundEngineId };

/** "none" before first use; the Web Audio engine also reports its context's own states. */
export type EngineState = 'none' | 'running' | 'suspended' | 'closed' | 'interrupted' | string;

export interface EngineCore {
  readonly state: EngineState;
  muted: boolean;
  setVolume(value: number): void;
  resume(): Promise<boolean>;
  blip(seconds?: number): void;
  noteOn(note: number, velocity?: number): void;
  noteOff(note: number): void;
  allOff(): void;
}

export interface SoundEngine {
  readonly engine: SoundEngineId;
  readonly state: EngineState;
  muted: boolean;
  setEngine(id: SoundEngineId | string): void;
  setVolume(value: number): void;
  /** Prepares the html engine; resolves when its notes are rendered (at once for the others). */
  warmUp(): Promise<void>;
  resume(): Promise<boolean>;
  ensureRunning(): Promise<boolean>;
  blip(seconds?: number): void;
  noteOn(note: number, velocity?: number): void;
  noteOff(note: number): void;
  allOff(): void;
}
