// State and rules of the sound settings section: the device list and the record edits.
import type { AppSettings, AudioDeviceSettings, PianoOutputSettings, SoundEngine } from '$shared/lib/settings';
import type { AudioOutputDevice } from '$shared/lib/sound';

export const ENGINE_CHOICES: readonly SoundEngine[] = ['native', 'html', 'webaudio'];

export function engineChoices(nativeAudioAvailable: boolean): SoundEngine[] {
  return ENGINE_CHOICES.filter((e) => e !== 'native' || nativeAudioAvailable);
}

export function showDeviceChoice(
  outputDeviceSelectAvailable: boolean,
  nativeAudioAvailable: boolean,
  engine: SoundEngine
): boolean {
  return outputDeviceSelectAvailable && nativeAudioAvailable && engine === 'native';
}

/** The option the select shows: the stored device when it is listed, else the system default (""). */
export function selectedDeviceValue(storedId: string | null, devices: readonly AudioOutputDevice[]): string {
  return storedId && devices.some((d) => d.id === storedId) ? storedId : '';
}

/** What a choice stores: the id, or null for the system default. */
export function deviceIdFromChoice(value: string): string | null {
  const trimmed = value.trim();
  return trimmed === '' ? null : value;
}

export function withDevice(settings: AppSettings, patch: Partial<AudioDeviceSettings>): AppSettings {
  return { ...settings, audio: { ...settings.audio, device: { ...settings.audio.device, ...patch } } };
}

export function withPiano(settings: AppSettings, patch: Partial<PianoOutputSettings>): AppSettings {
  return { ...settings, audio: { ...settings.audio, piano: { ...settings.audio.piano, ...patch } } };
}

/** The listed devices; a later load replaces an earlier one that answers after it. */
export function createDeviceList(list: () => Promise<AudioOutputDevice[]>) {
  const s = $state({ devices: [] as AudioOutputDevice[] });
  let generation = 0;
  return {
    get devices() {
      return s.devices;
    },
    async load(available: boolean): Promise<void> {
      const mine = ++generation;
      if (!available) {
        s.devices = [];
        return;
      }
      let devices: AudioOutputDevice[];
      try {
        devices = await list();
      } catch {
        devices = [];
      }
      if (mine === generation) s.devices = Array.isArray(devices) ? devices : [];
    }
  };
}
