export { default as DesktopShell } from './DesktopShell.svelte';
export { default as MobileShell } from './MobileShell.svelte';
export { default as KeyboardGate } from './KeyboardGate.svelte';
export { default as SoundChromeButton } from './SoundChromeButton.svelte';
export { default as ExerciseKeyboard } from './ExerciseKeyboard.svelte';
export {
  isLandscape,
  isPracticeView,
  keyboardAllowed,
  onLandscapeChange,
  watchShellForm,
  type PracticeViewInput
} from './shell-form.svelte';
export { createLearnNavigation, type LearnNavigation, type LearnNavigationOptions } from './learn-navigation.svelte';
