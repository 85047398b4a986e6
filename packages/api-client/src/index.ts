// Client of the Keyloft backend service.
export {
  PRODUCTION_API_BASE,
  STAGING_API_BASE,
  DEFAULT_API_BASE,
  API_SERVER_BASES,
  configureApiClient,
  buildApiBase,
  setApiServerOverride,
  apiBase,
  configuredApiBase,
  analyticsEnvironment,
  type ApiServer,
  type ApiClientHooks
} from './base';
export {
  INSTALL_ID_STORAGE_KEY,
  INSTALL_ID_PATTERN,
  APP_VERSION_PATTERN,
  safeLocalStorage,
  readOrCreateInstallId,
  normalizeAppVersion,
  type StorageLike
} from './identity';
export {
  ERROR_CODE_PATTERN,
  API_ERROR_CODES,
  errorCodeFromMessage,
  setApiErrorReporter,
  reportApiErrorCode,
  AnalyticsApiError,
  SearchApiError,
  apiErrorParts,
  type ApiErrorBody
} from './errors';
export { POST_TIMEOUT_MS, postEvent, postFeedback, type AnalyticsEvent, type FeedbackPayload } from './posts';
export {
  SEARCH_FETCH_TIMEOUT_MS,
  searchApiGet,
  searchBitmidi,
  searchArchive,
  type ApiSearchItem,
  type ApiSearchResponse
} from './search';
export {
  FLAGS_FETCH_TIMEOUT_MS,
  flagsContextHash,
  flagsUrl,
  fetchFlags,
  type FlagsRequestContext,
  type FlagsResponse,
  type FlagsFetchResult
} from './flags';
export {
  CONVERT_JOB_STATUSES,
  DEFAULT_CONVERT_POLL_MS,
  CONVERT_REQUEST_TIMEOUT_MS,
  ConvertApiError,
  startConvertUpload,
  getConvertJob,
  convertMidiUrl,
  fetchConvertMidi,
  pollConvertJob,
  convertStageToAmtStage,
  localConvertErrorCode,
  type ConvertJob,
  type ConvertJobStatus,
  type ConvertPollOptions
} from './convert';
