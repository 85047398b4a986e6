// The small icon set of the toolbars and practice views.
export { default as Icon } from './Icon.svelte';
