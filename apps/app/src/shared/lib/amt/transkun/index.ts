// The in-page Transkun transcription engine and the native model cache's page bindings.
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
  deleteTranskunModel,
  TRANSKUN_FILE_NAMES,
  type TranskunFileName
} from './cache';
export type { OrtLike } from './models';
export type { TranskunProgress } from './events';
