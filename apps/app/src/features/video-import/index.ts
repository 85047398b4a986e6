// Video import: the page's one import job, its cache steps, progress texts and the import form
// (with the engine menu in its slot, as the library and search views show it).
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
export { amtStageText, formatEta } from './progress';
export {
  configureYoutubeImport,
  type AmtRunOptions,
  type AmtStage,
  type TranscribeAudioToMidi,
  type TranscribedMidi,
  type YoutubeImportWiring
} from './transcriber';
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
export { default as ImportForm } from './ImportForm.svelte';

/** The per-video cache steps, loaded on first use. */
export const loadYoutubeCache = () => import('./cache');
