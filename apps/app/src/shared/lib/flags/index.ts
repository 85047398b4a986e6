export {
  FLAG_DEFINITIONS,
  FLAG_KEYS,
  isFlagKey,
  flagDefinition,
  isValidFlagValue,
  defaultFlagValues,
  flagDefaultsForInstallSource,
  installSourceFlagDefaults,
  flagCapabilities,
  clampFlagsToCapabilities,
  mergeIncomingFlags,
  applyPendingBetweenJobs,
  flagOverrides,
  mergeValidFlags,
  type ApplyPolicy,
  type FlagDefinition,
  type FlagKey,
  type FlagValues,
  type FlagCapabilities
} from './definitions';
export {
  flagsChangeCounter,
  refreshFlags,
  flagsTtlMs,
  flagsJobStarted,
  flagsJobFinished,
  flagsConfigVersion,
  currentFlags,
  flagValue,
  isFlagOn,
  effectiveFlags,
  convertOnServer,
  catalogSearchViaApi,
  inAppUpdatesEnabled,
  updateBadgeEnabled,
  channelSwitchEnabled,
  usbMidiEnabled,
  bleMidiEnabled,
  feedbackEnabled,
  connectReportEnabled,
  analyticsEnabled,
  flagsDeveloperInfo,
  flagValueLive,
  convertOnServerLive,
  inAppUpdatesEnabledLive,
  updateBadgeEnabledLive,
  channelSwitchEnabledLive,
  usbMidiEnabledLive,
  bleMidiEnabledLive,
  feedbackEnabledLive,
  connectReportEnabledLive,
  flagsDeveloperInfoLive,
  resetFlagsForTests,
  type FlagsDeveloperInfo
} from './runtime.svelte';
export {
  updateBadge,
  updatePlatform,
  applyUpdateCheckToBadge,
  markUpdateInstalled,
  hideUpdateBadge,
  setUpdateChecker,
  checkUpdateBadgeAtStartup,
  resetUpdateBadgeForTests,
  type UpdatePlatform,
  type UpdateCheckRequest,
  type UpdateChecker
} from './badge.svelte';
export {
  FLAGS_RETRY_DELAYS_MS,
  createFlagsRefreshScheduler,
  startFlagsRefresh,
  type FlagsRefreshDeps
} from './refresh';
export {
  FLAGS_CACHE_KEY,
  readFlagsCache,
  writeFlagsCache,
  type FlagsCacheRecord
} from './cache';
export {
  readDeviceDiagnostics,
  flagsRequestContext
} from './request-context';
