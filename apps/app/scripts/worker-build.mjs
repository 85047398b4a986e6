// How the transcription worker is built, for the pages and for the test pages alike: a module
// worker in one file (the engine code it imports on first use goes in with it, as the worker
// loads it anyway).
export const transcriptionWorker = {
  format: 'es',
  rolldownOptions: { output: { codeSplitting: false } }
};
