export { default as SettingsOverlay } from './SettingsOverlay.svelte';
export { default as SettingsDialog } from './SettingsDialog.svelte';
export { default as StackedSettings } from './StackedSettings.svelte';
export { default as SettingsSectionHost } from './SettingsSectionHost.svelte';
export { default as SettingsButton } from './SettingsButton.svelte';
export { default as UpdateIndicator } from './UpdateIndicator.svelte';
export { default as AppearanceSection } from './sections/AppearanceSection.svelte';
export { default as PlaybackSection } from './sections/PlaybackSection.svelte';
export { default as AboutSection } from './sections/AboutSection.svelte';
export { default as DeveloperSection } from './sections/DeveloperSection.svelte';
export { default as DeveloperInfo } from './sections/DeveloperInfo.svelte';
export { default as UpdateTrackSelect } from './sections/UpdateTrackSelect.svelte';
export {
  createAboutState,
  defaultAboutDeps,
  DEVELOPER_TAP_PAUSE_MS,
  DEVELOPER_UNLOCK_TAPS,
  type AboutDeps,
  type AboutState,
  type BannerText,
  type UpdateLoad
} from './about.svelte';
export { createModalNav, createStackedNav, shownDevice } from './settings-nav.svelte';
