// How the transcription workers are built, for the pages and for the test pages alike: module
// workers in one file each (the engine code they import on first use goes in with them, as the
// worker loads it anyway).
/** @type {{ format: 'es', rolldownOptions: { output: { codeSplitting: false } } }} */
export const transcriptionWorker = {
  format: 'es',
  rolldownOptions: { output: { codeSplitting: false } }
};
