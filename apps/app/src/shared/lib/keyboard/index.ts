export * from './layout';
export * from './roll';
export { default as PianoKeyboard } from './PianoKeyboard.svelte';
export { default as FallingNotesRoll } from './FallingNotesRoll.svelte';
