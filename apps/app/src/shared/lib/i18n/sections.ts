export type SettingsSectionId = 'appearance' | 'sound' | 'piano' | 'learn' | 'free' | 'library' | 'search' | 'about';

export const SETTINGS_SECTIONS: readonly SettingsSectionId[] = [
  'appearance',
  'sound',
  'piano',
  'learn',
  'free',
  'library',
  'search',
  'about'
];

/** Sections with a page of their own in the stacked settings. */
export const SETTINGS_PAGE_SECTIONS: readonly SettingsSectionId[] = [
  'appearance',
  'sound',
  'piano',
  'learn',
  'search',
  'about'
];

export type SettingsPage = 'root' | SettingsSectionId;

export function isSettingsSectionId(value: unknown): value is SettingsSectionId {
  return typeof value === 'string' && (SETTINGS_SECTIONS as readonly string[]).includes(value);
}

/** The first page of the stacked settings for a requested section. */
export function settingsSectionOrRoot(section?: string | null): SettingsPage {
  if (!section) return 'root';
  return (SETTINGS_PAGE_SECTIONS as readonly string[]).includes(section) ? (section as SettingsSectionId) : 'root';
}

/** Message key of a section's label. */
export function settingsSectionLabelKey(section: SettingsSectionId): string {
  return `settings.nav.${section}`;
}
