// The back action's stack of what is open, and the system back button.
export { OVERLAY_PRIORITY, registerOverlay, dismissTopOverlay, installBackButtonHandler } from './stack';
export { menuClosesOnBack } from './menu-back.svelte';
