export {
  formatMessage,
  messageCatalog,
  isLocale,
  LOCALES,
  FALLBACK_LOCALE,
  NAMESPACES,
  type Locale,
  type MessageMap,
  type MessageParams,
  type Namespace
} from './catalog';
export type { NamespaceTexts, TextPair } from './texts/types';
export { translate, translateStatic, setLocale, currentLocale, type Translate } from './locale.svelte';
export {
  SETTINGS_SECTIONS,
  SETTINGS_PAGE_SECTIONS,
  settingsSectionOrRoot,
  settingsSectionLabelKey,
  isSettingsSectionId,
  type SettingsSectionId,
  type SettingsPage
} from './sections';
