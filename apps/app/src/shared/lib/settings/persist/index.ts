// Storage of the settings record in the page's local storage, with the one-time migrations.
import { safeLocalStorage } from '../../backend';
import { isFlagOn } from '../../flags';
import type { PlatformCapabilities } from '../../platform';
import { debugLog } from '../../debug';
import { normalizeSettings, type AppSettings } from '../record';

export const SETTINGS_STORAGE_KEY = 'keyloft.settings';
export const LEGACY_SETTINGS_STORAGE_KEY = 'notewell.settings';
export const MIGRATED_LIBRARY_SOURCES_YOUTUBE_KEY = 'keyloft.migratedLibrarySourcesYoutube284';
export const MIGRATED_NATIVE_AUDIO_KEY = 'keyloft.migratedNativeAudio074';

export type SettingsStorage = Pick<Storage, 'getItem' | 'setItem' | 'removeItem'>;

function defaultStorage(): SettingsStorage | null {
  return safeLocalStorage();
}

function markerSet(storage: SettingsStorage, key: string): boolean {
  const v = storage.getItem(key);
  return typeof v === 'string' && v !== '';
}

/**
 * Claims a one-time migration: true when its marker was unset and is now stored. A storage that
 * cannot be read or written gets no migration, since without the marker it would run again at
 * every start and undo the user's later choices.
 */
function claimMarker(storage: SettingsStorage, key: string): boolean {
  try {
    if (markerSet(storage, key)) return false;
    storage.setItem(key, '1');
    return true;
  } catch (err) {
    debugLog('settings', `migration marker ${key} not stored`, err);
    return false;
  }
}

/** Writes the record as compact JSON; a failing storage write reaches the caller. */
export function saveSettings(settings: AppSettings, storage: SettingsStorage | null = defaultStorage()): void {
  if (!storage) return;
  storage.setItem(SETTINGS_STORAGE_KEY, JSON.stringify(settings));
}

export function migrateLibrarySourcesYoutube(
  settings: AppSettings,
  storage: SettingsStorage | null = defaultStorage(),
  youtubeEnabled: boolean = isFlagOn('youtube.enabled')
): AppSettings {
  if (!youtubeEnabled || !storage || !claimMarker(storage, MIGRATED_LIBRARY_SOURCES_YOUTUBE_KEY)) return settings;
  if (settings.librarySources.includes('youtube')) return settings;
  return { ...settings, librarySources: [...settings.librarySources, 'youtube'] };
}

export function migrateNativeAudio(
  settings: AppSettings,
  caps: PlatformCapabilities,
  storage: SettingsStorage | null = defaultStorage()
): AppSettings {
  if (caps.nativeAudio !== true || caps.usbMidi !== false || !storage) return settings;
  if (!claimMarker(storage, MIGRATED_NATIVE_AUDIO_KEY)) return settings;
  if (settings.audio.device.engine !== 'html') return settings;
  return { ...settings, audio: { ...settings.audio, device: { ...settings.audio.device, engine: 'native' } } };
}

/**
 * Reads, normalises and migrates the stored record; never fails. A record moved from the legacy
 * key is written under the new key first, and the legacy copy is removed only once that write
 * has succeeded, so a failing storage never loses it.
 */
export function loadSettings(storage: SettingsStorage | null = defaultStorage()): AppSettings {
  if (!storage) return normalizeSettings(null);
  let text: string | null;
  let fromLegacy = false;
  try {
    text = storage.getItem(SETTINGS_STORAGE_KEY);
    if (typeof text !== 'string' || text === '') {
      text = storage.getItem(LEGACY_SETTINGS_STORAGE_KEY);
      fromLegacy = typeof text === 'string' && text !== '';
    }
  } catch (err) {
    debugLog('settings', 'settings unreadable, using defaults', err);
    return normalizeSettings(null);
  }
  let settings: AppSettings;
  if (typeof text === 'string' && text !== '') {
    try {
      settings = normalizeSettings(JSON.parse(text));
    } catch {
      // Unreadable JSON: defaults for this run; the first save replaces the text.
      return normalizeSettings(null);
    }
  } else {
    settings = normalizeSettings(null);
  }
  let marked = fromLegacy;
  const migrated = migrateLibrarySourcesYoutube(settings, storage);
  if (migrated !== settings) {
    settings = migrated;
    marked = true;
  }
  if (marked) {
    try {
      saveSettings(settings, storage);
      if (fromLegacy) storage.removeItem(LEGACY_SETTINGS_STORAGE_KEY);
    } catch (err) {
      // The record is still in use for this run and still stored where it was read from.
      debugLog('settings', 'settings write-back failed', err);
    }
  }
  return settings;
}

/**
 * Saves the record, then applies it. A storage failure is logged and does not stop theme,
 * language or sound from taking effect; each applier runs even when another one throws.
 */
export function persistAndApply(
  settings: AppSettings,
  appliers: ReadonlyArray<(settings: AppSettings) => void>,
  storage: SettingsStorage | null = defaultStorage()
): { saved: boolean } {
  let saved = true;
  try {
    saveSettings(settings, storage);
  } catch (err) {
    saved = false;
    debugLog('settings', 'settings not saved', err);
  }
  for (const apply of appliers) {
    try {
      apply(settings);
    } catch (err) {
      debugLog('settings', 'applying settings failed', err);
    }
  }
  return { saved };
}
