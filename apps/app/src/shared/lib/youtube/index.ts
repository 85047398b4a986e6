// Video import: the native video commands, link parsing, the page's one import job, its
// messages and progress texts, and the import form used by the library and search views.
export {
  YOUTUBE_FETCH_STAGES,
  clearYoutubeCache,
  fetchYoutubeAudio,
  formatCacheSize,
  getYoutubeCacheSize,
  listenYoutubeFetchProgress,
  readFetchProgress,
  readYoutubeAudio,
  readYoutubeAudioBytes,
  readYoutubeMidi,
  searchYoutube,
  writeYoutubeMidi,
  type YoutubeFetchStage
} from './commands';
export { base64ToBytes, bytesToBase64 } from './bytes';
export {
  YOUTUBE_ERROR_KEYS,
  youtubeErrorCode,
  youtubeErrorMessage,
  youtubeErrorReason,
  type YoutubeErrorReason
} from './errors';
export {
  getYoutubeJob,
  isYoutubeJobActive,
  resetYoutubeJob,
  setYoutubeJobEngine,
  startYoutubeJob,
  subscribeYoutubeJob,
  type YoutubeJobListener,
  type YoutubeJobPhase,
  type YoutubeJobState,
  type YoutubeJobStatus
} from './job';
export { ETA_MIN_ELAPSED_MS, ETA_MIN_PROGRESS, amtStageText, estimateEtaMs, formatEta, smoothEtaMs } from './progress';
export {
  configureYoutubeImport,
  type AmtRunOptions,
  type AmtStage,
  type TranscribeAudioToMidi,
  type TranscribedMidi,
  type YoutubeImportWiring
} from './transcriber';
export { YOUTUBE_HOSTS, YOUTUBE_ID_PATTERN, parseYoutubeUrl, youtubeIdFromUrl, type YoutubeUrlParse } from './url';
export {
  createEtaState,
  openYoutubeJobResult,
  updateEtaState,
  youtubeJobStatusLine,
  youtubeJobStatusText,
  youtubeMidiFileName,
  type EtaState,
  type YoutubeJobOpen
} from './form.svelte';
export type { YoutubeAmtResult } from './cache';
export { default as YoutubeImportForm } from './YoutubeImportForm.svelte';

/** The per-video cache steps, loaded on first use. */
export const loadYoutubeCache = () => import('./cache');
