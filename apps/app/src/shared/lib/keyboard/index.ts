export { DEFAULT_END_NOTE, DEFAULT_START_NOTE } from './layout';
export { default as PianoKeyboard } from './PianoKeyboard.svelte';
export { default as FallingNotesRoll } from './FallingNotesRoll.svelte';
