// The transcription worker of Basic Pitch on the graph-model run-time.
import { createBasicPitchTfjsEngine } from './basic-pitch-tfjs';
import { serveAmtEngine } from './worker-host';
import type { WorkerScopeLike } from './worker-protocol';

serveAmtEngine(self as unknown as WorkerScopeLike, { 'basic-pitch-tfjs': () => createBasicPitchTfjsEngine() });
