// The Transkun transcription engine (run in its worker) and the native model cache's page bindings.
export {
  createTranskunOrtEngine,
  createTranskunTranscriberSource,
  buildTranskunTranscriber,
  type MonoAudio,
  type TranskunBuild,
  type TranskunEngineDeps
} from './engine';
export {
  ensureTranskunModel,
  readTranskunFile,
  readTranskunBytes,
  getTranskunModelStatus,
  deleteTranskunModel
} from './cache';
export { TRANSKUN_FILE_NAMES, type TranskunFileName } from './params';
export type { OrtLike } from './models';
export type { TranskunProgress } from './events';
