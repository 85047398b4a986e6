// The update feature: what the pages say about a check, a download and an install, the track
// menu of the About section and the update mark's dot.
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
export { default as UpdateIndicator } from './UpdateIndicator.svelte';
export { default as UpdateTrackSelect } from './UpdateTrackSelect.svelte';
