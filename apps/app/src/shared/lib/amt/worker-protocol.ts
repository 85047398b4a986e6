// The messages between the page and a transcription worker. The page starts the worker with the
// engine's id and the pages' address, then numbers its calls; the worker answers each call once
// (done or failed), with progress and step marks before that. A load may carry model files the
// page read for the worker (which cannot reach the program's bridge); they are handed over, not copied.
import type { AmtEngineId } from './engine-table';
import type { AmtTranscription } from './types';

export type ToWorker =
  | { type: 'start'; engineId: AmtEngineId; base: string | null }
  | { type: 'load'; call: number; files?: Record<string, Uint8Array> }
  | { type: 'transcribe'; call: number; samples: Float32Array; sampleRate: number };

export type FromWorker =
  | { type: 'progress'; call: number; fraction: number }
  | { type: 'step'; name: string }
  | { type: 'done'; call: number; transcription?: AmtTranscription }
  | { type: 'failed'; call: number; message: string };

/** What the page needs of a worker (a stand-in in tests). */
export interface WorkerLike {
  postMessage(message: ToWorker, transfer?: Transferable[]): void;
  terminate(): void;
  addEventListener(type: 'message', listener: (event: MessageEvent<FromWorker>) => void): void;
  addEventListener(type: 'error' | 'messageerror', listener: (event: Event) => void): void;
}

/** What the worker needs of its own scope (a stand-in in tests). */
export interface WorkerScopeLike {
  postMessage(message: FromWorker, transfer?: Transferable[]): void;
  addEventListener(type: 'message', listener: (event: MessageEvent<ToWorker>) => void): void;
}
