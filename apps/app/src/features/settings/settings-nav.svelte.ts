// Which section the settings window shows. Made anew at every opening, so the first section is
// chosen again each time.
import { settingsSectionOrRoot, type SettingsPage, type SettingsSectionId } from '$shared/lib/i18n';
import type { AppSettings, SavedMidiDevice } from '$shared/lib/settings';

export function createModalNav(initialSection: SettingsSectionId | null) {
  const s = $state({ section: (initialSection ?? 'appearance') as SettingsSectionId });
  return {
    get section() {
      return s.section;
    },
    select(section: SettingsSectionId) {
      s.section = section;
    }
  };
}

/** The stacked form: a list page and one page per section; back walks one page at a time. */
export function createStackedNav(initialSection: SettingsSectionId | string | null, close: () => void) {
  const s = $state({ page: settingsSectionOrRoot(initialSection) as SettingsPage });
  return {
    get page() {
      return s.page;
    },
    open(section: SettingsSectionId) {
      s.page = section;
    },
    back() {
      s.page = 'root';
    },
    /** The system back action: always handled here while the stacked form exists. */
    dismiss(): boolean {
      if (s.page !== 'root') s.page = 'root';
      else close();
      return true;
    }
  };
}

/** The instrument the sections show: the one passed in, else the record's last one. */
export function shownDevice(
  lastDevice: SavedMidiDevice | null | undefined,
  settings: AppSettings
): SavedMidiDevice | null {
  return lastDevice ?? settings.lastMidiDevice;
}
