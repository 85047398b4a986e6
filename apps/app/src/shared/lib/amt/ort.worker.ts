// The transcription worker of Basic Pitch on ONNX Runtime.
import { createBasicPitchOrtEngine } from './basic-pitch-ort';
import { serveAmtEngine } from './worker-host';
import type { WorkerScopeLike } from './worker-protocol';

serveAmtEngine(self as unknown as WorkerScopeLike, { 'basic-pitch-ort': () => createBasicPitchOrtEngine() });
