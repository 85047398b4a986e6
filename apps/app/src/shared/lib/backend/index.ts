// The app's side of the backend client: the client reads no build settings of its own, so the
// base address this build was made for is handed in here, once, before any request. App modules
// reach the client through this module so that the hand-over has always happened.
import { configureApiClient } from '@keyloft/api-client';
import { buildSetting } from '../platform';

configureApiClient({ getBaseUrl: () => buildSetting('API_BASE') ?? '' });

export {
  ConvertApiError,
  analyticsEnvironment,
  apiBase,
  convertStageToAmtStage,
  fetchConvertMidi,
  localConvertErrorCode,
  pollConvertJob,
  startConvertUpload,
  errorCodeFromMessage,
  fetchFlags,
  flagsContextHash,
  normalizeAppVersion,
  postEvent,
  postFeedback,
  readOrCreateInstallId,
  safeLocalStorage,
  searchArchive,
  searchBitmidi,
  SearchApiError,
  setApiErrorReporter,
  setApiServerOverride,
  type AnalyticsEvent,
  type ApiSearchResponse,
  type FlagsRequestContext,
  type StorageLike
} from '@keyloft/api-client';
