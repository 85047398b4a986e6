// The settings window opens from the button; the window's own parts (its sections, navigation and
// About state) are not listed here, so they stay in the chunk fetched on first open.
export { default as SettingsOverlay } from './SettingsOverlay.svelte';
export { default as SettingsButton } from './SettingsButton.svelte';
