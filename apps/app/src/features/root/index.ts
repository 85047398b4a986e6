export { default as RootPage } from './RootPage.svelte';
export {
  connectToast,
  createStartupConnectState,
  defaultAppInitEnv,
  fetchTakingPrefetch,
  prefetchStartupPiece,
  startApp,
  STARTUP_PIECE_LABEL,
  useAppInit,
  type AppInitContext,
  type AppInitEnv,
  type ConnectPanelHandle,
  type StartupConnectState
} from './app-init.svelte';
export { STARTUP_PIECE_URL } from './boot';
export { createAppOpenSender, sendAppOpen, type AppOpenDeps } from './app-open';
export { createModeSwitch, type ModeSwitch, type ModeSwitchDeps } from './mode-switch';
export type {
  ExerciseProps,
  LearnHubProps,
  LearnMidiProps,
  LearnMidiToolbarProps,
  LibraryPickProps,
  LibraryViewProps,
  ModePageViews,
  SearchViewProps
} from './views';
export { appViews } from './wired';
