// The sound settings feature: the section that picks the engine, the output and the piano volume.
export { default as SoundSettingsSection } from './SoundSettingsSection.svelte';
