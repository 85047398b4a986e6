// Design tokens and shared UI components of the pages. The stylesheet is "@keyloft/ui/styles/app.css".
export { default as Button } from './components/Button.svelte';
export { default as Label } from './components/Label.svelte';
export { default as ErrorText } from './components/ErrorText.svelte';
export { default as VisuallyHidden } from './components/VisuallyHidden.svelte';
export { default as ProgressBar } from './components/ProgressBar.svelte';
export { default as Tile } from './components/Tile.svelte';
export { default as TileGrid } from './components/TileGrid.svelte';
export { default as ListRow } from './components/ListRow.svelte';
export { default as SettingsRow } from './components/SettingsRow.svelte';
export { default as ActionList } from './components/ActionList.svelte';
export { default as ActionItem } from './components/ActionItem.svelte';
export { default as Segmented } from './components/Segmented.svelte';
export { default as TextInput } from './components/TextInput.svelte';
export { default as SelectInput } from './components/SelectInput.svelte';
export { default as Toggle } from './components/Toggle.svelte';
export { default as Dialog } from './components/Dialog.svelte';
export { default as ToastHost } from './components/ToastHost.svelte';
export { default as Menu } from './components/Menu.svelte';

export type { MenuOption } from './lib/types';
export { progressPercent } from './lib/progress';
export { registerEscapeHandler, escapeRegistryState, type RegisterEscape } from './lib/escape';
export {
  motionSettings,
  fastDurationMs,
  parseDurationMs,
  cubicOut,
  fadeParams,
  scaleInParams,
  sheetSlideParams,
  toastSlideParams,
  type MotionSettings
} from './lib/motion';
export {
  positionMenu,
  watchViewport,
  menuKeydown,
  bindMenuDismissal,
  type MenuKeyboardContext,
  type MenuDismissalContext
} from './lib/menu';

/**
 * Stacking numbers shared by all views, named by the layer's role; the same numbers order the
 * Escape key.
 */
export const Z_INDEX = {
  floatingButton: 25,
  tabBar: 30,
  dialog: 40,
  sheetOverDialog: 45,
  toast: 50,
  menu: 50,
  dialogOverDialog: 60
} as const;
