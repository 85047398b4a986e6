export { DEFAULT_TIMERS, PlaybackClock, type Timers } from './clock';
export { PracticeJudge, type JudgeEvent, type JudgeMode, type JudgeOptions, type JudgeSummary } from './judge';
export {
  createPhraseLoopController,
  loopRegion,
  regionActivePitches,
  seekIntoRegion,
  wrapPhraseLoop,
  type PhraseLoopController,
  type PhraseLoopDeps
} from './phraseLoop';
export {
  createRecordingController,
  isNoteOn,
  normalizeVelocity,
  NoteRecorder,
  ON_SCREEN_VELOCITY,
  updateLivePitches,
  type RecordingController,
  type RecordingOptions
} from './recorder';
export {
  createLiveInput,
  type LiveInput,
  type LiveInputDeps,
  type LiveScoreTarget,
  type NoteJudgingPanel
} from './live-input';
export { createMidiScore, pitchKey, type MidiScore } from './score';
export {
  clampPlaybackRate,
  createPlaybackSession,
  createPracticeTimeObserver,
  MIN_PRACTICE_SECONDS,
  type PlaybackSession,
  type PlaybackSessionDeps,
  type PracticeTimeObserver
} from './playback';
export {
  activeDifficultyPreset,
  createPracticeSession,
  DEFAULT_END_NOTE,
  DEFAULT_START_NOTE,
  DIFFICULTY_PRESETS,
  difficultyPreset,
  matchDifficultyPreset,
  type DifficultyPreset,
  type DifficultyPresetId,
  type PracticeSession,
  type PracticeSessionDeps
} from './session';
export { watchSession } from './session-view.svelte';
