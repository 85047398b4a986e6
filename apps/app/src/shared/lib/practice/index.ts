export { PlaybackClock } from './clock';
export { PracticeJudge, type JudgeEvent, type JudgeSummary } from './judge';
export { createMidiScore } from './score';
export { createPlaybackSession } from './playback';
export { activeDifficultyPreset, createPracticeSession, DIFFICULTY_PRESETS, type PracticeSession } from './session';
export { watchSession } from './session-view.svelte';
