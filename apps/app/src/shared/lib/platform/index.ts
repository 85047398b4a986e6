export { buildSetting, currentInstallSource, localAmtCapability, apkInstallCapability } from './build-settings';
export {
  currentUiPlatform,
  setUiPlatform,
  onUiPlatformChange,
  resolveUiPlatform,
  type UiPlatform
} from './ui-platform';
export { DESKTOP_CAPABILITY_DEFAULTS, loadCapabilities, capabilities, type PlatformCapabilities } from './capabilities';
export { UPDATE_TRACKS, buildDownloadTrack, isUpdateTrack, normalizeTrack, type UpdateTrack } from './update-track';
export { isShellRuntime } from '../shell';
