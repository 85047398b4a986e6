// Updates: the track this build follows, version order, the manifest check, the download and
// install hand-off, and the state of the update mark.
export { isUpdateBadgeVisible } from './badge';
export {
  updateBadge,
  updatePlatform,
  applyUpdateCheckToBadge,
  markUpdateInstalled,
  hideUpdateBadge,
  setUpdateChecker,
  updateChecker,
  checkUpdateBadgeAtStartup,
  resetUpdateBadgeForTests,
  type UpdateChecker
} from './badge-live.svelte';
export {
  setUpdateInstaller,
  updateInstaller,
  type PendingUpdate,
  type UpdateCheckResult,
  type UpdateDownloadProgress,
  type UpdateInstaller,
  type UpdateTrackStatus
} from './service';
export { androidInstallGuard, compareVersions, getAppVersion } from './version';
export { MANIFEST_FETCH_TIMEOUT_MS, checkForUpdate } from './manifest';
export { installUpdate } from './install';
export { downloadPendingUpdate } from './download';
