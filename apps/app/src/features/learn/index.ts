// Learn mode's screens: the note and chord exercises, the hub that chooses among the learn
// modes, and the MIDI practice screen with its toolbar.
export { default as NotesExercise } from './NotesExercise.svelte';
export { default as ChordsExercise } from './ChordsExercise.svelte';
export { default as LearnHub } from './LearnHub.svelte';
export {
  createExerciseJudge,
  NEXT_TARGET_DELAY_MS,
  type ExerciseJudge,
  type FeedbackFormatter
} from './exercise-judge.svelte';
export { default as LearnMidiStage } from './LearnMidiStage.svelte';
export { default as LearnMidiToolbar } from './LearnMidiToolbar.svelte';
export { default as PracticeSheet } from './PracticeSheet.svelte';
export { default as RollPanel } from './RollPanel.svelte';
export { default as EmptyMidiPrompt } from './EmptyMidiPrompt.svelte';
export { default as HandModeSelector } from './HandModeSelector.svelte';
export { default as TempoSelector } from './TempoSelector.svelte';
export { default as DifficultySelector } from './DifficultySelector.svelte';
export { default as PhraseNavigator } from './PhraseNavigator.svelte';
export { default as ScoreLine } from './ScoreLine.svelte';
export { watchSession } from './session-view.svelte';
