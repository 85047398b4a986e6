import type { AppSettings, SavedMidiDevice } from '$shared/lib/settings';
import type { SettingsSectionId } from '$shared/lib/i18n';

/** What the settings window hands on to the sections as they are. */
export interface SectionPassThrough {
  bleConnected?: boolean;
  nativeAudioAvailable?: boolean;
  usbMidiAvailable?: boolean;
  youtubeMidiAvailable?: boolean;
  outputDeviceSelectAvailable?: boolean;
  onOpenConnect?: () => void;
  onDisconnect?: () => void;
  onConnectLast?: () => void;
}

export interface SettingsWindowProps extends SectionPassThrough {
  settings: AppSettings;
  open?: boolean;
  initialSection?: SettingsSectionId | null;
  lastDevice?: SavedMidiDevice | null;
}
