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
  DEFAULT_SEARCH_SOURCES,
  LIBRARY_LIST_SOURCES,
  LIBRARY_LIST_SORTS,
  THEME_BACKGROUNDS,
  defaultAudioDevice,
  defaultPianoOutput,
  defaultSettings,
  DEFAULT_SETTINGS,
  normalizeSettings,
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
export {
  SETTINGS_STORAGE_KEY,
  LEGACY_SETTINGS_STORAGE_KEY,
  MIGRATED_LIBRARY_SOURCES_YOUTUBE_KEY,
  MIGRATED_NATIVE_AUDIO_KEY,
  saveSettings,
  migrateLibrarySourcesYoutube,
  migrateNativeAudio,
  loadSettings,
  persistAndApply,
  type SettingsStorage
} from './persist';
export { THEME_BOOT_PLACEHOLDER, themeBootScript } from './theme-boot';
export { resolveTheme, syncSystemBars, applyTheme, resolveLocale, type ResolvedTheme } from './theme';
export {
  librarySourceOptions,
  isLibraryListSort,
  isLibraryListSource,
  effectiveLibraryListSource,
  filterSavedItems,
  sortSavedItems,
  filterAndSortSavedItems,
  enabledSearchSources,
  canDisableSearchSource,
  effectiveAmtEngine,
  type SavedItemLike
} from './library';
