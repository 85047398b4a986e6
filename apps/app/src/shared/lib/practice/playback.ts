// The playback session: the loaded piece with its hand assignment and phrase loop, the clock
// driven by animation frames, the file's notes kept sounding on the outputs, the wait-for-keys
// stall, the MIDI practice score and the practice-time report.
//
// Single page thread. Each frame does one clock tick, one scan for the sounding pitches and
// set differences for the outputs; sends to the instrument are never awaited here.
import {
  assignHands,
  perPiece,
  type HandAssignment,
  type HandMode,
  type Piece,
  type Segmentation,
  type TimeSpan
} from '../music';
import type { ConnectionState } from '../instrument';
import type { AppSettings } from '../settings';
import { audioTargets, type AudioRouting } from '../sound';
import { trackPracticeSeconds } from '../telemetry';
import { DEFAULT_TIMERS, PlaybackClock, type Timers } from './clock';
import {
  createPhraseLoopController,
  loopRegion,
  regionActivePitches,
  seekIntoRegion,
  wrapPhraseLoop
} from './phraseLoop';
import type { MidiScore } from './score';

// A piece opened again keeps its hand assignment (see perPiece).
const handsOf = perPiece(assignHands);

/** The shortest playing stretch reported as practice time, in seconds. */
export const MIN_PRACTICE_SECONDS = 1;

/** Practice tempo: 0.5 to 1 in steps of 0.1. */
export function clampPlaybackRate(rate: number): number {
  const r = Number.isFinite(rate) ? rate : 1;
  return Math.min(1, Math.max(0.5, Math.round(r * 10) / 10));
}

export interface PracticeTimeObserver {
  observe(playing: boolean, now?: number): void;
}

/** Turns playing stretches into practice-time reports (wall-clock milliseconds). */
export function createPracticeTimeObserver(
  report: (seconds: number) => void,
  wallClock: () => number = Date.now
): PracticeTimeObserver {
  let openedAt: number | null = null;
  return {
    observe(playing, now = wallClock()) {
      if (playing && openedAt === null) {
        openedAt = now;
      } else if (!playing && openedAt !== null) {
        const seconds = Math.round(now - openedAt) / 1000;
        openedAt = null;
        if (seconds >= MIN_PRACTICE_SECONDS) report(seconds);
      }
    }
  };
}

export interface PlaybackSessionDeps {
  getSettings(): AppSettings;
  getConnectionState(): ConnectionState;
  audio: AudioRouting;
  keysSatisfied(pitches: readonly number[]): boolean;
  /** Told the pitches asked for at the playhead (none while stopped) before they are judged. */
  followTarget?(pitches: readonly number[] | null): void;
  midiScore: MidiScore;
  timers?: Timers;
  onChange?(): void;
  /** Where practice seconds go; the telemetry event unless given. */
  reportPractice?(seconds: number): void;
  wallClock?(): number;
}

export interface PlaybackSession {
  readonly clock: PlaybackClock;
  piece: Piece | null;
  readonly handAssignment: HandAssignment | null;
  handMode: HandMode;
  playbackRate: number;
  fileLabel: string | null;
  loadError: string | null;
  readonly currentTime: number;
  readonly playing: boolean;
  readonly stalled: boolean;
  readonly loadGen: number;
  readonly segmentation: Segmentation | null;
  readonly selectedPhraseId: string | null;
  readonly selectedStageId: string | null;
  readonly loopStart: number | null;
  readonly loopEnd: number | null;
  readonly phraseLoop: TimeSpan | null;
  activePitchesAt(t: number): number[];
  selectPhrase(id: string): void;
  selectStage(id: string): void;
  selectPrevPhrase(): void;
  selectNextPhrase(): void;
  clearPhraseLoop(): void;
  play(): Promise<void>;
  pause(): void;
  reset(): void;
  handleMidiLoad(piece: Piece, label: string): void;
  handleMidiError(text: string): void;
  cancelLoop(): void;
}

export function createPlaybackSession(deps: PlaybackSessionDeps): PlaybackSession {
  const timers = deps.timers ?? DEFAULT_TIMERS;
  const { audio, midiScore: score } = deps;
  const clock = new PlaybackClock();
  const practice = createPracticeTimeObserver(
    deps.reportPractice ?? ((s) => void trackPracticeSeconds(s)),
    deps.wallClock ?? Date.now
  );
  const notify = () => deps.onChange?.();

  let piece: Piece | null = null;
  let handAssignment: HandAssignment | null = null;
  let handMode: HandMode = 'both';
  let playbackRate = 1;
  let fileLabel: string | null = null;
  let loadError: string | null = null;
  let currentTime = 0;
  let playing = false;
  let stalled = false;
  let loadGen = 0;
  let frame = 0;
  // Advanced by pause, reset and every load: a play still waiting for the sound device gives
  // up when it finds another generation, so a pause meanwhile is kept.
  let playGen = 0;

  const inLearnMidi = () => {
    const s = deps.getSettings();
    return s.mode === 'learn' && s.learnSubmode === 'midi';
  };
  const activeRegion = (): TimeSpan | null =>
    piece ? loopRegion(phrases.loopStart, phrases.loopEnd, piece.duration) : null;
  const activePitches = (t: number) => regionActivePitches(piece, t, handMode, handAssignment, activeRegion());

  const syncFromClock = () => {
    currentTime = clock.currentTime;
    playing = clock.playing;
    practice.observe(playing);
    notify();
  };
  const followTarget = (p: readonly number[] | null) => deps.followTarget?.(p);
  const syncExpectedAtPlayhead = () => {
    const p = activePitches(clock.currentTime);
    audio.syncFileAudio(clock.playing ? p : null);
    followTarget(clock.playing ? p : null);
    if (score.active) score.syncExpected(p);
  };

  const phrases = createPhraseLoopController({
    clock,
    timers,
    getPiece: () => piece,
    syncFromClock,
    syncExpectedAtPlayhead,
    notify
  });

  const onFrame = (f: number) => {
    frame = 0;
    if (audio.synth.state === 'suspended' && clock.playing) void audio.ensureDeviceAudio();
    audio.refreshAudioStatus();
    if (clock.playing && piece && deps.getSettings().playback.waitForKeys) {
      const p = activePitches(clock.currentTime);
      followTarget(p);
      if (!deps.keysSatisfied(p)) {
        clock.hold(f);
        stalled = true;
        syncFromClock();
        audio.syncFileAudio(p);
        if (score.active) score.syncExpected(p);
        frame = timers.requestAnimationFrame(onFrame);
        return;
      }
    }
    stalled = false;
    clock.tick(f);
    wrapPhraseLoop(clock, activeRegion(), f);
    syncFromClock();
    if (piece) {
      const p = activePitches(currentTime);
      audio.syncFileAudio(p);
      followTarget(p);
      if (score.active) score.syncExpected(p);
    }
    if (clock.playing) {
      frame = timers.requestAnimationFrame(onFrame);
      return;
    }
    audio.syncFileAudio(null);
    audio.silencePiano();
    if (inLearnMidi()) score.end();
    notify();
  };
  const startLoop = () => {
    if (frame === 0) frame = timers.requestAnimationFrame(onFrame);
  };
  const cancelFrame = () => {
    if (frame !== 0) timers.cancelAnimationFrame(frame);
    frame = 0;
  };

  const silenceOutputs = () => {
    audio.syncFileDevice(null);
    audio.silencePiano();
    audio.synth.allOff();
    audio.refreshAudioStatus();
  };

  const play = async () => {
    if (!piece) return;
    const gen = ++playGen;
    const { wantDevice, wantPiano } = audioTargets(deps.getSettings(), deps.getConnectionState());
    if (wantDevice) {
      const ok = await audio.ensureDeviceAudio();
      if (gen !== playGen || !piece) return;
      if (!ok && !wantPiano) return;
      audio.synth.setVolume(deps.getSettings().audio.device.volume);
      audio.synth.blip();
    } else {
      audio.clearAudioBlocked();
    }
    audio.clearSinkHint();
    audio.maybeSetSinkHint(wantDevice, () => clock.playing);
    if (wantPiano) void audio.pushPianoCc7();
    clock.duration = piece.duration;
    clock.rate = playbackRate;
    seekIntoRegion(clock, activeRegion());
    const p = activePitches(clock.currentTime);
    followTarget(null);
    if (inLearnMidi()) score.begin(p);
    followTarget(p);
    clock.play(timers.now());
    syncFromClock();
    audio.syncFileAudio(p);
    startLoop();
  };

  const pause = () => {
    playGen += 1;
    clock.pause(timers.now());
    syncFromClock();
    stalled = false;
    cancelFrame();
    silenceOutputs();
    followTarget(null);
    score.end();
    notify();
  };

  const reset = () => {
    playGen += 1;
    cancelFrame();
    const region = activeRegion();
    if (region) {
      clock.playing = false;
      clock.seek(region.start);
    } else {
      clock.reset();
    }
    stalled = false;
    syncFromClock();
    silenceOutputs();
    followTarget(null);
    score.clear();
    notify();
  };

  const setPiece = (next: Piece | null) => {
    piece = next;
    handAssignment = next ? handsOf(next) : null;
    phrases.applySegmentation(next);
  };

  return {
    clock,
    get piece() {
      return piece;
    },
    set piece(next: Piece | null) {
      setPiece(next);
      notify();
    },
    get handAssignment() {
      return handAssignment;
    },
    get handMode() {
      return handMode;
    },
    set handMode(mode: HandMode) {
      if (mode === handMode) return;
      handMode = mode;
      if (piece) syncExpectedAtPlayhead();
      notify();
    },
    get playbackRate() {
      return playbackRate;
    },
    set playbackRate(rate: number) {
      const z = clampPlaybackRate(rate);
      if (z === playbackRate && z === clock.rate) return;
      // The time played so far counts at the old rate; the playhead goes on from where it is.
      const now = timers.now();
      if (clock.playing) clock.tick(now);
      playbackRate = z;
      clock.rate = z;
      if (clock.playing) clock.hold(now);
      notify();
    },
    get fileLabel() {
      return fileLabel;
    },
    set fileLabel(label: string | null) {
      fileLabel = label;
      notify();
    },
    get loadError() {
      return loadError;
    },
    set loadError(text: string | null) {
      loadError = text;
      notify();
    },
    get currentTime() {
      return currentTime;
    },
    get playing() {
      return playing;
    },
    get stalled() {
      return stalled;
    },
    get loadGen() {
      return loadGen;
    },
    get segmentation() {
      return phrases.segmentation;
    },
    get selectedPhraseId() {
      return phrases.selectedPhraseId;
    },
    get selectedStageId() {
      return phrases.selectedStageId;
    },
    get loopStart() {
      return phrases.loopStart;
    },
    get loopEnd() {
      return phrases.loopEnd;
    },
    get phraseLoop() {
      return activeRegion();
    },
    activePitchesAt: activePitches,
    selectPhrase: (id) => phrases.selectPhrase(id),
    selectStage: (id) => phrases.selectStage(id),
    selectPrevPhrase: () => phrases.selectPrevPhrase(),
    selectNextPhrase: () => phrases.selectNextPhrase(),
    clearPhraseLoop: () => phrases.clearPhraseLoop(),
    play,
    pause,
    reset,
    handleMidiLoad(next, label) {
      loadGen += 1;
      setPiece(next);
      fileLabel = label;
      loadError = null;
      reset();
      clock.duration = next.duration;
      notify();
    },
    handleMidiError(text) {
      loadGen += 1;
      loadError = text;
      notify();
    },
    cancelLoop() {
      cancelFrame();
      if (clock.playing) practice.observe(false);
    }
  };
}
