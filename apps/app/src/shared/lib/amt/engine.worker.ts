// The transcription worker: one per engine, hosting either Basic Pitch engine.
import { createBasicPitchOrtEngine } from './basic-pitch-ort';
import { createBasicPitchTfjsEngine } from './basic-pitch-tfjs';
import { serveAmtEngine } from './worker-host';
import type { WorkerScopeLike } from './worker-protocol';

serveAmtEngine(self as unknown as WorkerScopeLike, {
  'basic-pitch-tfjs': () => createBasicPitchTfjsEngine(),
  'basic-pitch-ort': () => createBasicPitchOrtEngine()
});
