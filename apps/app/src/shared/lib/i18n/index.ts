export { formatMessage, type Locale } from './catalog';
export type { NamespaceTexts } from './texts/types';
export { translate, translateStatic, setLocale, currentLocale, type Translate } from './locale.svelte';
export {
  SETTINGS_SECTIONS,
  SETTINGS_PAGE_SECTIONS,
  settingsSectionOrRoot,
  settingsSectionLabelKey,
  type SettingsSectionId,
  type SettingsPage
} from './sections';
