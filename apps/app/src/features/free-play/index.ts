export { default as FreeModeKeyboard } from './FreeModeKeyboard.svelte';
export { freePlayMeter, heldPitches, type FreePlayMeter } from './free-play';
export {
  newRecordingId,
  prepareTake,
  recordingTitle,
  saveRecording,
  takeFileName,
  type ImportRecordedMidi,
  type RecordingTake
} from './recording';
export { createStopAndSave, type StopAndSave, type StopAndSaveDeps } from './stop-and-save.svelte';
