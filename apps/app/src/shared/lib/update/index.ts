// Updates: the track this build follows, version order, the manifest check, the download and
// install hand-off, and the state of the update mark.
export {
  createUpdateBadgeState,
  isUpdateBadgeVisible,
  markBadgeInstalled,
  refreshUpdateBadge,
  shouldShowUpdateBadge,
  type UpdateBadgeState,
  type UpdateCheckResultLike
} from './badge';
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
  type UpdatePlatform,
  type UpdateCheckRequest,
  type UpdateChecker
} from './badge-live.svelte';
export {
  setUpdateInstaller,
  updateInstaller,
  type PendingUpdate,
  type UpdateCheckResult,
  type UpdateDownloadProgress,
  type UpdateInstallOptions,
  type UpdateInstallResult,
  type UpdateInstaller,
  type UpdateTrackStatus
} from './service';
export {
  MAX_ANDROID_VERSION_CODE,
  androidInstallGuard,
  androidVersionCode,
  compareVersions,
  getAppVersion,
  isKnownLocalVersion,
  isVersionNewer,
  isVersionOlder,
  parseSemver,
  type Semver
} from './version';
export {
  DEFAULT_DOWNLOADS_MANIFEST_URL,
  MANIFEST_FETCH_TIMEOUT_MS,
  archAliases,
  buildPendingUpdate,
  checkForUpdate,
  downloadsManifestUrl,
  evaluateUpdateTracks,
  findUpdateBuilding,
  findUpdateLeaf,
  parseUpdateLeaf,
  resolveManifestUrl,
  summarizeUpdateCheck,
  trackRoot,
  variantPath,
  versionFromFileName,
  type UpdateBuilding,
  type UpdateCheckOptions,
  type UpdateCheckResult as ManifestCheckResult,
  type UpdateLeaf
} from './manifest';
export {
  SHA256_HEX_PATTERN,
  classifyNativeDownloadError,
  downloadPendingUpdate,
  downloadProgress,
  downloadUpdateInPage,
  downloadUpdateNative,
  normalizeSha256,
  readBodyWithProgress,
  sha256Hex,
  sha256Matches,
  updateCacheFs,
  updateFileName,
  type UpdateCacheFs,
  type UpdateDownloadOptions,
  type UpdateDownloadResult
} from './download';
export {
  classifyApkInstallError,
  installApk,
  installUpdate,
  openDownloadedUpdate,
  type InstallOptions,
  type InstallResult,
  type OpenUpdateResult
} from './install';
