// Where the practice session's sound goes: the device (the page's one `SoundEngine`) and the
// connected instrument (a `MidiSession`). Applies the sound settings, keeps the file's notes
// sounding on each output as the playhead moves, sets the instrument volume (controller 7),
// silences it (controller 123) and holds the audio status the screens show.
//
// Single page thread. Sends to the instrument are never awaited by the frame loop; the note
// sets are updated before the sends complete, so quick frames never send a note-on twice.
import { reportError, shownError, type ShownError } from '../errors';
import type { ConnectionState, MidiSession } from '../instrument';
import type { AppSettings } from '../settings';
import { createSoundEngine, setAudioOutputDevice, setSoundEngineMuted } from './engine';
import { DEFAULT_SCHEDULER, type TaskScheduler } from './scheduling';
import { clampUnit } from './synth';
import type { EngineState, SoundEngine } from './types';

export const SINK_HINT_DELAY_MS = 400;
const PIANO_FILE_VELOCITY = 100;

/** Whether the file may sound at all: in learn "midi" mode only when the player asked to hear it. */
export function fileAudioAllowed(settings: AppSettings): boolean {
  if (settings.mode === 'learn' && settings.learnSubmode === 'midi') return settings.playback.hearMidiFile;
  return true;
}

export interface AudioTargets {
  wantDevice: boolean;
  wantPiano: boolean;
}

export function audioTargets(settings: AppSettings, connection: ConnectionState): AudioTargets {
  const allowed = fileAudioAllowed(settings);
  const { device, piano } = settings.audio;
  return {
    wantDevice: allowed && device.file && !device.muted,
    wantPiano: allowed && connection === 'connected' && piano.file && !piano.muted
  };
}

/** Controller 7 value for the instrument's own speakers. */
export function pianoVolumeValue(settings: AppSettings): number {
  const { piano } = settings.audio;
  return piano.muted ? 0 : Math.round(clampUnit(piano.volume) * 127);
}

export interface AudioRoutingDeps {
  getSettings(): AppSettings;
  getConnectionState(): ConnectionState;
  getMidiSession(): MidiSession | null;
  /** The device output; a new "native" `SoundEngine` unless given. */
  synth?: SoundEngine;
  scheduler?: TaskScheduler;
  onChange?(): void;
}

export interface AudioRouting {
  readonly synth: SoundEngine;
  readonly audioBlocked: boolean;
  readonly audioCtxState: EngineState;
  readonly audioSinkHint: boolean;
  /** Native sound could not start and the page's engine plays instead, for this run only. */
  readonly audioFallback: boolean;
  readonly pianoOutError: ShownError | null;
  refreshAudioStatus(): void;
  applyDeviceFromSettings(settings: AppSettings): void;
  applyPianoCc7FromSettings(settings: AppSettings): void;
  pushPianoCc7(): Promise<void>;
  ensureDeviceAudio(): Promise<boolean>;
  syncFileDevice(pitches: readonly number[] | null): void;
  syncPianoFile(pitches: readonly number[] | null): void;
  syncFileAudio(pitches: readonly number[] | null): void;
  silencePiano(): void;
  clearSinkHint(): void;
  clearAudioBlocked(): void;
  maybeSetSinkHint(wantDevice: boolean, isPlaying: () => boolean): void;
}

const UNSET = Symbol('unset');
const NONE: readonly number[] = [];

export function createAudioRouting(deps: AudioRoutingDeps): AudioRouting {
  const synth = deps.synth ?? createSoundEngine('native');
  const scheduler = deps.scheduler ?? DEFAULT_SCHEDULER;
  const notify = () => deps.onChange?.();
  let audioBlocked = false;
  let audioCtxState: EngineState = 'none';
  let audioSinkHint = false;
  let audioFallback = false;
  let pianoOutError: ShownError | null = null;
  const deviceNotes = new Set<number>();
  const pianoNotes = new Set<number>();
  let lastOutputDevice: string | null | typeof UNSET = UNSET;

  const refreshAudioStatus = () => {
    audioCtxState = synth.state;
  };

  // A stream that runs is closed and reopened by every device selection, cutting the notes
  // that sound: the device is sent only when it is not the one last sent.
  const sendOutputDevice = (id: string | null) => {
    if (id === lastOutputDevice) return;
    lastOutputDevice = id;
    void setAudioOutputDevice(id).catch(() => {});
  };

  const pianoFailed = (err: unknown) => {
    if (pianoOutError === null) reportError('practice:piano_out');
    pianoOutError = shownError(err, 'app.error.pianoSendFailed');
    notify();
  };

  const sendPiano = (send: () => Promise<void>) => {
    try {
      send().catch(pianoFailed);
    } catch (err) {
      pianoFailed(err);
    }
  };

  const sendCc7 = async (settings: AppSettings) => {
    const session = deps.getMidiSession();
    if (deps.getConnectionState() !== 'connected' || !session) return;
    try {
      await session.setVolume(pianoVolumeValue(settings));
      if (pianoOutError !== null) {
        pianoOutError = null;
        notify();
      }
    } catch (err) {
      pianoFailed(err);
    }
  };

  const startDeviceAudio = async () => {
    const settings = deps.getSettings();
    if (synth.engine === 'native') sendOutputDevice(settings.audio.device.outputDeviceId);
    let ok = await synth.ensureRunning();
    if (!ok && synth.engine === 'native') {
      // The page's engine stands in while the saved choice stays native; the screens say so.
      synth.setEngine('html');
      ok = await synth.ensureRunning();
      if (ok && !audioFallback) reportError('audio:native_fallback');
      audioFallback = ok;
    }
    if (!ok && !audioBlocked) reportError('audio:blocked');
    audioBlocked = !ok;
    refreshAudioStatus();
    notify();
    return ok;
  };
  // Frames and key presses ask again while a start-up is under way; they share it.
  let starting: Promise<boolean> | null = null;
  const ensureDeviceAudio = () => {
    starting ??= startDeviceAudio().finally(() => {
      starting = null;
    });
    return starting;
  };

  const syncFileDevice = (pitches: readonly number[] | null) => {
    const settings = deps.getSettings();
    const { device } = settings.audio;
    const next = pitches ?? NONE;
    if (!fileAudioAllowed(settings) || !device.file || device.muted) {
      for (const p of deviceNotes) synth.noteOff(p);
      deviceNotes.clear();
      return;
    }
    if (synth.state === 'suspended') void ensureDeviceAudio();
    for (const p of deviceNotes) {
      if (!next.includes(p)) {
        deviceNotes.delete(p);
        synth.noteOff(p);
      }
    }
    for (const p of next) {
      if (!deviceNotes.has(p)) {
        deviceNotes.add(p);
        synth.noteOn(p);
      }
    }
  };

  const syncPianoFile = (pitches: readonly number[] | null) => {
    const settings = deps.getSettings();
    const session = deps.getMidiSession();
    const { piano } = settings.audio;
    const next = pitches ?? NONE;
    const connected = deps.getConnectionState() === 'connected';
    if (!fileAudioAllowed(settings) || !connected || !session || !piano.file || piano.muted) {
      if (pianoNotes.size === 0) return;
      const held = [...pianoNotes];
      pianoNotes.clear();
      if (session) for (const p of held) sendPiano(() => session.noteOff(p));
      return;
    }
    for (const p of [...pianoNotes]) {
      if (!next.includes(p)) {
        pianoNotes.delete(p);
        sendPiano(() => session.noteOff(p));
      }
    }
    for (const p of next) {
      if (!pianoNotes.has(p)) {
        pianoNotes.add(p);
        sendPiano(() => session.noteOn(p, PIANO_FILE_VELOCITY));
      }
    }
  };

  return {
    synth,
    get audioBlocked() {
      return audioBlocked;
    },
    get audioCtxState() {
      return audioCtxState;
    },
    get audioSinkHint() {
      return audioSinkHint;
    },
    get audioFallback() {
      return audioFallback;
    },
    get pianoOutError() {
      return pianoOutError;
    },
    refreshAudioStatus,
    applyDeviceFromSettings(settings) {
      const { device } = settings.audio;
      // A stand-in keeps playing until another engine is chosen; choosing native again retries it.
      if (device.engine !== 'native') audioFallback = false;
      synth.setEngine(audioFallback ? 'html' : device.engine);
      if (synth.engine === 'native') {
        setSoundEngineMuted(synth, device.muted);
        sendOutputDevice(device.outputDeviceId);
      } else {
        synth.muted = device.muted;
      }
      synth.setVolume(device.volume);
      refreshAudioStatus();
    },
    applyPianoCc7FromSettings(settings) {
      void sendCc7(settings);
    },
    pushPianoCc7: () => sendCc7(deps.getSettings()),
    ensureDeviceAudio,
    syncFileDevice,
    syncPianoFile,
    syncFileAudio(pitches) {
      syncFileDevice(pitches);
      syncPianoFile(pitches);
    },
    silencePiano() {
      const session = deps.getMidiSession();
      const held = [...pianoNotes];
      pianoNotes.clear();
      if (session) for (const p of held) sendPiano(() => session.noteOff(p));
      if (deps.getConnectionState() === 'connected' && session) sendPiano(() => session.allNotesOff());
    },
    clearSinkHint() {
      audioSinkHint = false;
    },
    clearAudioBlocked() {
      audioBlocked = false;
    },
    maybeSetSinkHint(wantDevice, isPlaying) {
      scheduler.setTimer(() => {
        if (!isPlaying() || !wantDevice || synth.state === 'running') return;
        if (!audioSinkHint) reportError('audio:native');
        audioSinkHint = true;
        refreshAudioStatus();
        notify();
      }, SINK_HINT_DELAY_MS);
    }
  };
}
