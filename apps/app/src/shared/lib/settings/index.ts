export {
  AMT_ENGINE_IDS,
  DEFAULT_AMT_ENGINE_ID,
  isAmtEngineId,
  serverAmtEngineId,
  type AmtEngineId
} from './amt-engine-ids';
export {
  APP_MODES,
  LEARN_SUBMODES,
  LIBRARY_LIST_SORTS,
  defaultSettings,
  clampSettingsToCapabilities,
  type ThemePreference,
  type LocalePreference,
  type MidiTransport,
  type AppMode,
  type LearnSubmode,
  type SearchSource,
  type LibraryListSort,
  type LibraryListSource,
  type SoundEngine,
  type SavedMidiDevice,
  type AudioDeviceSettings,
  type PianoOutputSettings,
  type DeveloperSettings,
  type AppSettings
} from './record';
export { migrateNativeAudio, loadSettings, persistAndApply } from './persist';
export { THEME_BOOT_PLACEHOLDER, themeBootScript } from './theme-boot';
export { applyTheme, resolveLocale } from './theme';
export {
  librarySourceOptions,
  isLibraryListSort,
  effectiveLibraryListSource,
  filterSavedItems,
  sortSavedItems,
  canDisableSearchSource,
  effectiveAmtEngine
} from './library';
