// The pages' one sound facade over the "native", "webaudio" and "html" engines, and the two
// functions for the native output device.
import { isShellRuntime } from '../shell';
import { audioListOutputDevices, audioSetMuted, audioSetOutputDevice, type AudioOutputDevice } from './commands';
import { namedOutputDevices } from './device-names';
import { HtmlAudioEngine, type HtmlAudioEnv } from './html-engine';
import { NativeAudioEngine } from './native-engine';
import type { EngineCore, EngineState, SoundEngine, SoundEngineId } from './types';
import { WebAudioEngine, type AudioContextFactory } from './webaudio-engine';

/** Any id other than "native" and "webaudio" selects the html engine. */
export function soundEngineId(id: unknown): SoundEngineId {
  return id === 'native' || id === 'webaudio' ? id : 'html';
}

export interface SoundEngineParts {
  native?: NativeAudioEngine;
  webaudio?: WebAudioEngine;
  html?: HtmlAudioEngine;
  /** Used when `webaudio` is not given. */
  audioContext?: AudioContextFactory;
  /** Used when `html` is not given. */
  htmlEnv?: HtmlAudioEnv;
}

export function createSoundEngine(id: SoundEngineId | string = 'native', parts: SoundEngineParts = {}): SoundEngine {
  const engines = {
    native: parts.native ?? new NativeAudioEngine(),
    webaudio: parts.webaudio ?? new WebAudioEngine(parts.audioContext),
    html: parts.html ?? new HtmlAudioEngine(parts.htmlEnv)
  };
  const all: EngineCore[] = [engines.native, engines.webaudio, engines.html];
  let current: SoundEngineId = soundEngineId(id);
  let muted = false;

  const active = (): EngineCore => engines[current];
  const resume = () => {
    mirror();
    return active().resume();
  };
  // Every engine gets the facade's mute at its next operation; the native side also hears it.
  function mirror() {
    for (const engine of all) engine.muted = muted;
    if (current === 'native') engines.native.syncMute();
  }

  return {
    get engine() {
      return current;
    },
    get state(): EngineState {
      return active().state;
    },
    get muted() {
      return muted;
    },
    set muted(value: boolean) {
      muted = value;
    },
    setEngine(next) {
      const id = soundEngineId(next);
      if (id === current) return;
      for (const engine of all) engine.allOff();
      current = id;
      mirror();
    },
    setVolume(value) {
      for (const engine of all) engine.setVolume(value);
    },
    warmUp() {
      return current === 'html' ? engines.html.warmUp() : Promise.resolve();
    },
    resume,
    async ensureRunning() {
      if (current === 'native') {
        mirror();
        return engines.native.ensureRunning();
      }
      if (active().state === 'running') return true;
      return resume();
    },
    blip(seconds) {
      mirror();
      active().blip(seconds);
    },
    noteOn(note, velocity) {
      mirror();
      active().noteOn(note, velocity);
    },
    noteOff(note) {
      active().noteOff(note);
    },
    allOff() {
      for (const engine of all) engine.allOff();
    }
  };
}

/** Mutes the facade; on the native engine inside the shell the native side is told at once. */
export function setSoundEngineMuted(engine: SoundEngine, muted: boolean): void {
  engine.muted = muted;
  if (engine.engine === 'native' && isShellRuntime()) void audioSetMuted(muted).catch(() => {});
}

/** The native output devices; an empty list outside the shell or when the native side fails. */
export async function listAudioOutputDevices(): Promise<AudioOutputDevice[]> {
  try {
    return namedOutputDevices(await audioListOutputDevices());
  } catch {
    return [];
  }
}

/** Selects the native output device; blank means the system default. Failures reach the caller. */
export async function setAudioOutputDevice(id: string | null | undefined): Promise<void> {
  const trimmed = typeof id === 'string' ? id.trim() : '';
  await audioSetOutputDevice(trimmed === '' ? null : trimmed);
}
