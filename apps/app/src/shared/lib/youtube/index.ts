// The video tools as the video import and the search use them: the native video commands, link
// parsing and the failure messages.
export {
  cancelYoutubeFetch,
  clearYoutubeCache,
  fetchYoutubeAudio,
  formatCacheSize,
  getYoutubeCacheSize,
  listenYoutubeFetchProgress,
  readYoutubeAudioBytes,
  readYoutubeMidi,
  searchYoutube,
  writeYoutubeMidi,
  type YoutubeFetchStage
} from './commands';
export { base64ToBytes, bytesToBase64 } from './bytes';
export { youtubeErrorCode, youtubeErrorMessage, youtubeErrorReason, youtubeErrorRetryable } from './errors';
export { parseYoutubeUrl, type YoutubeUrlParse } from './url';
