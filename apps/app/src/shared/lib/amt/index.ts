export {
  AMT_ENGINE_ENTRIES,
  AMT_ENGINE_IDS,
  DEFAULT_AMT_ENGINE_ID,
  isAmtEngineId,
  serverAmtEngineId,
  type AmtEngineEntry,
  type AmtEngineId
} from './engine-ids';
export type { AmtControl, AmtEngine, AmtNote, AmtProgress, AmtTranscription } from './types';
export { AMT_ENGINE_ERROR, toEngineError } from './engine-error';
export {
  amtEngineLabelKey,
  formatEngineSize,
  getAmtEngine,
  isServerAmtEngine,
  listAmtEngines,
  registerAmtEngine,
  resolveAmtEngine,
  UNKNOWN_AMT_ENGINE_LABEL_KEY
} from './registry';
export {
  AMT_TRACK_NAME,
  amtTranscriptionToMidi,
  toMonoAtSampleRate,
  transcribeAudioToMidi,
  type AmtRunOptions,
  type AmtStage,
  type TranscribedMidi
} from './audio-to-midi';
export {
  decodeLocalAudio,
  isAudioFileName,
  isMidiFileName,
  LOCAL_AUDIO_EXTENSIONS,
  LOCAL_AUDIO_MAX_DURATION_SEC,
  LOCAL_ERROR_KEYS,
  localAudioIdentity,
  localErrorCode,
  localErrorMessage,
  provideLocalAudioImport,
  transcribeLocalAudio,
  type LocalAudioIdentity,
  type LocalAudioImportDeps,
  type LocalErrorReason
} from './local-audio';
// Imported, not loaded on first use: it is about 1 KB, and a lazy import made the build leave the
// chunk it shares with the first screen out of the start page's preload list.
export { runLocalAudioAmtViaApi } from './server-convert';
export { amtEngineMenuOptions, chosenAmtEngine, type AmtEngineMenuOption } from './engine-menu';
export { default as AmtEngineMenu } from './AmtEngineMenu.svelte';
// The model cache's commands only: the engine itself is imported on first use.
export { deleteTranskunModel, ensureTranskunModel, getTranskunModelStatus } from './transkun/cache';
