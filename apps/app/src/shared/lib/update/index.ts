// What several views need of updates: the track this build follows, version order, and the
// state of the update mark.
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
export { UPDATE_TRACKS, buildDownloadTrack, isUpdateTrack, type UpdateTrack } from './track';
export { compareVersions, getAppVersion, isVersionOlder } from './version';
