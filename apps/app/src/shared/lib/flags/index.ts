export {
  refreshFlags,
  flagsJobStarted,
  flagsJobFinished,
  flagsConfigVersion,
  isFlagOn,
  convertOnServer,
  catalogSearchViaApi,
  inAppUpdatesEnabled,
  analyticsEnabled,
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
  feedbackEnabled
} from './runtime.svelte';
export { startFlagsRefresh } from './refresh';
