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
