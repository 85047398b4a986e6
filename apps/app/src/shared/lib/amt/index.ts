export { nextStageEta, type StageEta } from './eta';
export { DEFAULT_AMT_ENGINE_ID, isAmtEngineId, type AmtEngineEntry, type AmtEngineId } from './engine-ids';
export {
  amtEngineLabelKey,
  formatEngineSize,
  getAmtEngine,
  isServerAmtEngine,
  listAmtEngines,
  prepareAmtEngine,
  resolveAmtEngine
} from './registry';
export {
  transcribeAudioToMidi,
  type AmtRunOptions,
  type AmtStage,
  type TranscribedMidi,
  toMonoAtSampleRate
} from './audio-to-midi';
export {
  isAudioFileName,
  isMidiFileName,
  localAudioIdentity,
  localErrorCode,
  localErrorMessage,
  prepareLocalAudioEngine,
  provideLocalAudioImport,
  transcribeLocalAudio,
  decodeAudioAt,
  decodeLocalAudio
} from './local-audio';
// Imported, not loaded on first use: it is about 1 KB, and a lazy import made the build leave the
// chunk it shares with the first screen out of the start page's preload list.
export { runLocalAudioAmtViaApi } from './server-convert';
export { default as AmtEngineMenu } from './AmtEngineMenu.svelte';
// The model cache's commands only: the engine itself is imported on first use.
export { deleteTranskunModel, getTranskunModelStatus, ensureTranskunModel } from './transkun/cache';
