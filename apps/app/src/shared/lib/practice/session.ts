// The one object through which the pages practise: wires the audio routing, the recording
// controller, the live input, the MIDI practice score and the playback session, and adds the
// instrument connection fields, the keys to light, the difficulty presets and disposal.
// The root page creates it once; screens read its fields again after each notification.
import type { ShownError } from '../errors';
import type { HandMode, Piece, RecordedNote } from '../music';
import {
  createListenerSet,
  instrumentInput,
  type ConnectionState,
  type InstrumentInputSource,
  type MidiSession
} from '../instrument';
import type { AppSettings } from '../settings';
import { createAudioRouting, type EngineState, type SoundEngine, type TaskScheduler } from '../sound';
import { DEFAULT_TIMERS, type Timers } from './clock';
import type { JudgeSummary } from './judge';
import { createLiveInput } from './live-input';
import { createPlaybackSession, type PlaybackSession } from './playback';
import { createRecordingController } from './recorder';
import { createMidiScore } from './score';

import { DEFAULT_END_NOTE, DEFAULT_START_NOTE } from '../keyboard';

export { DEFAULT_END_NOTE, DEFAULT_START_NOTE };

export type DifficultyPresetId = 'easy' | 'medium' | 'hard';

export interface DifficultyPreset {
  id: DifficultyPresetId;
  handMode: HandMode;
  rate: number;
  waitForKeys: boolean;
}

export const DIFFICULTY_PRESETS: readonly DifficultyPreset[] = Object.freeze([
  Object.freeze({ id: 'easy', handMode: 'right', rate: 0.6, waitForKeys: true }),
  Object.freeze({ id: 'medium', handMode: 'both', rate: 0.8, waitForKeys: true }),
  Object.freeze({ id: 'hard', handMode: 'both', rate: 1, waitForKeys: false })
] as DifficultyPreset[]);

export function difficultyPreset(id: string): DifficultyPreset {
  const preset = DIFFICULTY_PRESETS.find((p) => p.id === id);
  if (!preset) throw new Error(`Unknown difficulty preset: ${id}`);
  return preset;
}

export function matchDifficultyPreset(
  handMode: HandMode,
  rate: number,
  waitForKeys: boolean
): DifficultyPresetId | null {
  return (
    DIFFICULTY_PRESETS.find((p) => p.handMode === handMode && p.rate === rate && p.waitForKeys === waitForKeys)?.id ??
    null
  );
}

/** A preset shows as selected only while the player applied it and changed none of its values. */
export function activeDifficultyPreset(
  lastApplied: string | null,
  handMode: HandMode,
  rate: number,
  waitForKeys: boolean
): DifficultyPresetId | null {
  const match = matchDifficultyPreset(handMode, rate, waitForKeys);
  return match !== null && match === lastApplied ? match : null;
}

export interface PracticeSessionDeps {
  getSettings(): AppSettings;
  setSettings(settings: AppSettings): void;
  /** The live instrument input it hears; the app's by default. */
  input?: InstrumentInputSource;
  /** Receives every stopped recording; the library import hooks in here. */
  onRecordingStopped?(notes: RecordedNote[]): void;
  timers?: Timers;
  scheduler?: TaskScheduler;
  synth?: SoundEngine;
  reportPractice?(seconds: number): void;
  wallClock?(): number;
}

/** What the playback session contributes, unchanged. */
type PlaybackFields = Omit<PlaybackSession, 'activePitchesAt' | 'cancelLoop'>;

export interface PracticeSession extends PlaybackFields {
  readonly synth: SoundEngine;
  readonly startNote: number;
  readonly endNote: number;
  readonly connectionState: ConnectionState;
  readonly midiSession: MidiSession | null;
  readonly midiConnected: boolean;
  readonly audioBlocked: boolean;
  readonly audioCtxState: EngineState;
  readonly audioSinkHint: boolean;
  readonly audioFallback: boolean;
  readonly pianoOutError: ShownError | null;
  readonly livePitches: readonly number[];
  readonly midiScore: JudgeSummary;
  readonly midiScoreSessionEnded: boolean;
  readonly activeNotes: number[];
  readonly lastDifficultyPresetId: DifficultyPresetId | null;
  readonly recording: boolean;
  /** Observers run after every change; the returned function removes one. */
  subscribe(listener: () => void): () => void;
  onScreenKeyDown(pitch: number): void;
  onScreenKeyUp(pitch: number): void;
  startRecording(): void;
  stopRecording(): RecordedNote[];
  discardRecording(): void;
  applyDeviceFromSettings(settings: AppSettings): void;
  applyPianoCc7FromSettings(settings: AppSettings): void;
  applyDifficultyPreset(id: string): void;
  dispose(): void;
}

export function createPracticeSession(deps: PracticeSessionDeps): PracticeSession {
  const timers = deps.timers ?? DEFAULT_TIMERS;
  const observers = createListenerSet<void>();
  const notify = () => {
    try {
      observers.emit();
    } catch (err) {
      // One broken view must not stop the engine; the error still reaches the console.
      console.error(err);
    }
  };
  const input = deps.input ?? instrumentInput;
  const connectionState = () => input.connectionState;
  let lastDifficultyPresetId: DifficultyPresetId | null = null;

  const audio = createAudioRouting({
    getSettings: deps.getSettings,
    getConnectionState: connectionState,
    getMidiSession: () => input.session,
    synth: deps.synth,
    scheduler: deps.scheduler,
    onChange: notify
  });
  const record = createRecordingController({ onStopped: deps.onRecordingStopped, timers, onChange: notify });
  const score = createMidiScore(notify);
  const live = createLiveInput({
    getSettings: deps.getSettings,
    synth: audio.synth,
    ensureDeviceAudio: audio.ensureDeviceAudio,
    record,
    midiScore: score,
    instrumentConnected: () => connectionState() === 'connected',
    onChange: notify
  });
  const playback = createPlaybackSession({
    getSettings: deps.getSettings,
    getConnectionState: connectionState,
    audio,
    keysSatisfied: live.keysSatisfied,
    followTarget: live.followTarget,
    midiScore: score,
    timers,
    onChange: notify,
    reportPractice: deps.reportPractice,
    wallClock: deps.wallClock
  });
  const unsubscribe = [
    input.subscribeNotes(live.handleMidiNote),
    input.subscribeClear(live.handleLiveClear),
    input.subscribeChange(notify)
  ];

  return {
    clock: playback.clock,
    synth: audio.synth,
    startNote: DEFAULT_START_NOTE,
    endNote: DEFAULT_END_NOTE,
    get connectionState() {
      return connectionState();
    },
    get midiSession() {
      return input.session;
    },
    get midiConnected() {
      return connectionState() === 'connected';
    },
    get piece() {
      return playback.piece;
    },
    set piece(piece: Piece | null) {
      playback.piece = piece;
    },
    get fileLabel() {
      return playback.fileLabel;
    },
    set fileLabel(label: string | null) {
      playback.fileLabel = label;
    },
    get loadError() {
      return playback.loadError;
    },
    set loadError(text: string | null) {
      playback.loadError = text;
    },
    get currentTime() {
      return playback.currentTime;
    },
    get playing() {
      return playback.playing;
    },
    get stalled() {
      return playback.stalled;
    },
    get loadGen() {
      return playback.loadGen;
    },
    get handMode() {
      return playback.handMode;
    },
    set handMode(mode: HandMode) {
      playback.handMode = mode;
    },
    get playbackRate() {
      return playback.playbackRate;
    },
    set playbackRate(rate: number) {
      playback.playbackRate = rate;
    },
    get handAssignment() {
      return playback.handAssignment;
    },
    get segmentation() {
      return playback.segmentation;
    },
    get phraseLoop() {
      return playback.phraseLoop;
    },
    get loopStart() {
      return playback.loopStart;
    },
    get loopEnd() {
      return playback.loopEnd;
    },
    get selectedPhraseId() {
      return playback.selectedPhraseId;
    },
    get selectedStageId() {
      return playback.selectedStageId;
    },
    get audioBlocked() {
      return audio.audioBlocked;
    },
    get audioCtxState() {
      return audio.audioCtxState;
    },
    get audioSinkHint() {
      return audio.audioSinkHint;
    },
    get audioFallback() {
      return audio.audioFallback;
    },
    get pianoOutError() {
      return audio.pianoOutError;
    },
    get livePitches() {
      return live.livePitches;
    },
    get midiScore() {
      return score.midiScore;
    },
    get midiScoreSessionEnded() {
      return score.midiScoreSessionEnded;
    },
    get activeNotes() {
      const sounding = playback.piece ? playback.activePitchesAt(playback.currentTime) : [];
      const out = [...sounding];
      for (const p of live.livePitches) if (!out.includes(p)) out.push(p);
      return out;
    },
    get lastDifficultyPresetId() {
      return lastDifficultyPresetId;
    },
    get recording() {
      return record.recording;
    },
    subscribe: (listener) => observers.add(listener),
    play: playback.play,
    pause: playback.pause,
    reset: playback.reset,
    handleMidiLoad: playback.handleMidiLoad,
    handleMidiError: playback.handleMidiError,
    selectPhrase: playback.selectPhrase,
    selectStage: playback.selectStage,
    selectPrevPhrase: playback.selectPrevPhrase,
    selectNextPhrase: playback.selectNextPhrase,
    clearPhraseLoop: playback.clearPhraseLoop,
    onScreenKeyDown: live.onScreenKeyDown,
    onScreenKeyUp: live.onScreenKeyUp,
    startRecording: record.startRecording,
    stopRecording: record.stopRecording,
    discardRecording: record.discardRecording,
    applyDeviceFromSettings: audio.applyDeviceFromSettings,
    applyPianoCc7FromSettings: audio.applyPianoCc7FromSettings,
    applyDifficultyPreset(id) {
      const preset = difficultyPreset(id);
      playback.handMode = preset.handMode;
      playback.playbackRate = preset.rate;
      lastDifficultyPresetId = preset.id;
      const settings = deps.getSettings();
      if (settings.playback.waitForKeys !== preset.waitForKeys) {
        deps.setSettings({ ...settings, playback: { ...settings.playback, waitForKeys: preset.waitForKeys } });
      }
      notify();
    },
    dispose() {
      for (const off of unsubscribe) off();
      playback.cancelLoop();
      record.discardRecording();
      audio.synth.allOff();
    }
  };
}
