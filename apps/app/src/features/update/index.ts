// The update feature: what the pages say about a check, a download and an install.
export {
  canInstallUpdate,
  trackOptionLabel,
  updateCheckErrorText,
  updateHandoffText,
  updateInstallErrorText,
  updateProgressText,
  updateStatusText,
  versionRelation,
  type InstallButtonState,
  type Translate,
  type UpdateStatusState,
  type VersionRelation
} from './update-text';
export { installUpdateServices } from './services';
