export { default as ConnectionIcon } from './ConnectionIcon.svelte';
export { default as DesktopModeButtons } from './DesktopModeButtons.svelte';
export { default as HeaderMeta } from './HeaderMeta.svelte';
export { headerMetaLines, type HeaderMetaInput, type HeaderMetaLines } from './header-meta';
