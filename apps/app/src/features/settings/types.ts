import type { AppSettings, SavedMidiDevice } from '$shared/lib/settings';
import type { SettingsSectionId } from '$shared/lib/i18n';

/** What the settings window passes through to its sections. */
export interface SettingsWindowProps {
  settings: AppSettings;
  open?: boolean;
  initialSection?: SettingsSectionId | null;
  bleConnected?: boolean;
  lastDevice?: SavedMidiDevice | null;
  nativeAudioAvailable?: boolean;
  usbMidiAvailable?: boolean;
  youtubeMidiAvailable?: boolean;
  outputDeviceSelectAvailable?: boolean;
  onOpenConnect?: () => void;
  onDisconnect?: () => void;
  onConnectLast?: () => void;
}
