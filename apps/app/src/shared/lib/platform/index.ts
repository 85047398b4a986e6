export {
  PRODUCTION_API_BASE,
  STAGING_API_BASE,
  BUILD_SETTING_NAMES,
  buildSettingsFrom,
  buildSetting,
  INSTALL_SOURCES,
  currentInstallSource,
  buildFlag,
  localAmtCapability,
  apkInstallCapability,
  type BuildSettingName,
  type InstallSource
} from './build-settings';
export {
  currentUiPlatform,
  setUiPlatform,
  onUiPlatformChange,
  forcedUiPlatform,
  userAgentText,
  resolveUiPlatform,
  type UiPlatform
} from './ui-platform';
export {
  DESKTOP_CAPABILITY_DEFAULTS,
  MOBILE_CAPABILITY_DEFAULTS,
  userAgentOs,
  userAgentArch,
  normalizeOs,
  capabilitiesFromNative,
  loadCapabilities,
  capabilities,
  type HostOs,
  type PlatformCapabilities
} from './capabilities';
export { UPDATE_TRACKS, buildDownloadTrack, isUpdateTrack, normalizeTrack, type UpdateTrack } from './update-track';
export { isShellRuntime } from '../shell';
