// The video tools as the video import and the search use them: the native video commands, link
// parsing and the failure messages.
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
export { YOUTUBE_HOSTS, YOUTUBE_ID_PATTERN, parseYoutubeUrl, youtubeIdFromUrl, type YoutubeUrlParse } from './url';
