// The user's settings record: every member, its default and its validation rule.
import { DEFAULT_AMT_ENGINE_ID, isAmtEngineId, type AmtEngineId } from './amt-engine-ids';
import type { PlatformCapabilities } from '../platform';

export type ThemePreference = 'system' | 'light' | 'dark';
export type LocalePreference = 'system' | 'en' | 'ru';
export type MidiTransport = 'ble' | 'usb';
/** The modes in the order of the mode buttons and tabs. */
export const APP_MODES = ['learn', 'free', 'library', 'search'] as const;
export const LEARN_SUBMODES = ['notes', 'chords', 'midi'] as const;
export type AppMode = (typeof APP_MODES)[number];
export type LearnSubmode = (typeof LEARN_SUBMODES)[number];
export type SearchSource = 'bitmidi' | 'archive' | 'youtube';
export type LibraryListSort = 'openedAtDesc' | 'titleAsc' | 'titleDesc';
export type LibraryListSource = 'all' | 'youtube' | 'bitmidi' | 'archive' | 'local' | 'recorded';
export type SoundEngine = 'native' | 'webaudio' | 'html';

export interface SavedMidiDevice {
  transport: MidiTransport;
  id: string;
  label: string;
}

export interface AudioDeviceSettings {
  muted: boolean;
  volume: number;
  file: boolean;
  ble: boolean;
  click: boolean;
  engine: SoundEngine;
  outputDeviceId: string | null;
}

export interface PianoOutputSettings {
  muted: boolean;
  volume: number;
  file: boolean;
}

export interface DeveloperSettings {
  unlocked: boolean;
  apiServer: 'stg' | 'prod';
  debug: boolean;
}

export interface AppSettings {
  theme: ThemePreference;
  locale: LocalePreference;
  midiTransport: MidiTransport;
  autoConnectOnStartup: boolean;
  lastMidiDevice: SavedMidiDevice | null;
  mode: AppMode;
  learnSubmode: LearnSubmode;
  librarySources: SearchSource[];
  libraryListSort: LibraryListSort;
  libraryListSource: LibraryListSource;
  amtEngine: AmtEngineId;
  audio: { device: AudioDeviceSettings; piano: PianoOutputSettings };
  playback: { waitForKeys: boolean; hearMidiFile: boolean };
  developer: DeveloperSettings;
}

export const DEFAULT_SEARCH_SOURCES: readonly SearchSource[] = Object.freeze(['bitmidi', 'archive', 'youtube']);
export const LIBRARY_LIST_SOURCES: readonly LibraryListSource[] = Object.freeze([
  'all',
  'youtube',
  'bitmidi',
  'archive',
  'local',
  'recorded'
]);
export const LIBRARY_LIST_SORTS: readonly LibraryListSort[] = Object.freeze(['openedAtDesc', 'titleAsc', 'titleDesc']);

export const THEME_BACKGROUNDS = Object.freeze({ light: '#f2f0eb', dark: '#12141a' });

export function defaultAudioDevice(): AudioDeviceSettings {
  return { muted: false, volume: 0.9, file: true, ble: true, click: true, engine: 'native', outputDeviceId: null };
}

export function defaultPianoOutput(): PianoOutputSettings {
  return { muted: false, volume: 0.9, file: true };
}

/** A fresh copy every time, so no caller can change a default. */
export function defaultSettings(): AppSettings {
  return {
    theme: 'system',
    locale: 'system',
    midiTransport: 'ble',
    autoConnectOnStartup: true,
    lastMidiDevice: null,
    mode: 'learn',
    learnSubmode: 'midi',
    librarySources: [...DEFAULT_SEARCH_SOURCES],
    libraryListSort: 'openedAtDesc',
    libraryListSource: 'all',
    amtEngine: DEFAULT_AMT_ENGINE_ID,
    audio: { device: defaultAudioDevice(), piano: defaultPianoOutput() },
    playback: { waitForKeys: false, hearMidiFile: false },
    developer: { unlocked: false, apiServer: 'prod', debug: false }
  };
}

function deepFreeze<T>(value: T): T {
  if (value !== null && typeof value === 'object') {
    for (const member of Object.values(value)) deepFreeze(member);
    Object.freeze(value);
  }
  return value;
}

/** Frozen at every depth: the nested records and the source list are shared by all readers. */
export const DEFAULT_SETTINGS: Readonly<AppSettings> = deepFreeze(defaultSettings());

type Obj = Record<string, unknown>;

function asObject(value: unknown): Obj {
  return value !== null && typeof value === 'object' && !Array.isArray(value) ? (value as Obj) : {};
}

function isObject(value: unknown): value is Obj {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

function oneOf<T extends string>(value: unknown, allowed: readonly T[], fallback: T): T {
  return typeof value === 'string' && (allowed as readonly string[]).includes(value) ? (value as T) : fallback;
}

function bool(value: unknown, fallback: boolean): boolean {
  return typeof value === 'boolean' ? value : fallback;
}

function volume(value: unknown): number {
  if (typeof value !== 'number' || !Number.isFinite(value)) return 0.9;
  return Math.min(1, Math.max(0, value));
}

function normalizeDevice(raw: unknown): SavedMidiDevice | null {
  if (!isObject(raw)) return null;
  if (raw.transport !== 'ble' && raw.transport !== 'usb') return null;
  if (typeof raw.id !== 'string' || raw.id.length < 1) return null;
  const label = typeof raw.label === 'string' && raw.label !== '' ? raw.label : raw.id;
  return { transport: raw.transport, id: raw.id, label };
}

function normalizeSources(raw: unknown): SearchSource[] {
  if (!Array.isArray(raw)) return [...DEFAULT_SEARCH_SOURCES];
  const out: SearchSource[] = [];
  for (const s of raw) {
    if ((s === 'bitmidi' || s === 'archive' || s === 'youtube') && !out.includes(s)) out.push(s);
  }
  return out.length > 0 ? out : [...DEFAULT_SEARCH_SOURCES];
}

function normalizeAudioDevice(raw: unknown): AudioDeviceSettings {
  const d = asObject(raw);
  const def = defaultAudioDevice();
  const id = typeof d.outputDeviceId === 'string' ? d.outputDeviceId.trim() : '';
  return {
    muted: bool(d.muted, def.muted),
    volume: volume(d.volume),
    file: bool(d.file, def.file),
    ble: bool(d.ble, def.ble),
    click: bool(d.click, def.click),
    engine: oneOf(d.engine, ['native', 'webaudio', 'html'] as const, 'native'),
    outputDeviceId: id !== '' ? id : null
  };
}

function normalizePiano(raw: unknown): PianoOutputSettings {
  const p = asObject(raw);
  return { muted: bool(p.muted, false), volume: volume(p.volume), file: bool(p.file, true) };
}

const FLAT_AUDIO_KEYS = ['muted', 'volume', 'file', 'ble', 'click'];

function normalizeAudio(raw: unknown): AppSettings['audio'] {
  const a = asObject(raw);
  const isFlat = isObject(raw) && !isObject(a.device) && FLAT_AUDIO_KEYS.some((k) => k in a);
  if (isFlat) {
    const device = normalizeAudioDevice({
      muted: a.muted,
      volume: a.volume,
      file: a.file,
      ble: a.ble,
      click: a.click
    });
    return { device: { ...device, engine: 'native', outputDeviceId: null }, piano: defaultPianoOutput() };
  }
  return { device: normalizeAudioDevice(a.device), piano: normalizePiano(a.piano) };
}

/** A complete, valid record from any value; each invalid member takes its default alone. */
export function normalizeSettings(raw: unknown): AppSettings {
  const r = asObject(raw);
  const def = defaultSettings();
  const playback = asObject(r.playback);
  const developer = asObject(r.developer);
  return {
    theme: oneOf(r.theme, ['system', 'light', 'dark'] as const, def.theme),
    locale: oneOf(r.locale, ['system', 'en', 'ru'] as const, def.locale),
    midiTransport: oneOf(r.midiTransport, ['ble', 'usb'] as const, def.midiTransport),
    autoConnectOnStartup: bool(r.autoConnectOnStartup, def.autoConnectOnStartup),
    lastMidiDevice: normalizeDevice(r.lastMidiDevice),
    mode: oneOf(r.mode, APP_MODES, def.mode),
    learnSubmode: oneOf(r.learnSubmode, LEARN_SUBMODES, def.learnSubmode),
    librarySources: normalizeSources(r.librarySources),
    libraryListSort: oneOf(r.libraryListSort, LIBRARY_LIST_SORTS, def.libraryListSort),
    libraryListSource: oneOf(r.libraryListSource, LIBRARY_LIST_SOURCES, def.libraryListSource),
    amtEngine: isAmtEngineId(r.amtEngine) ? r.amtEngine : DEFAULT_AMT_ENGINE_ID,
    audio: normalizeAudio(r.audio),
    playback: {
      waitForKeys: bool(playback.waitForKeys, false),
      hearMidiFile: bool(playback.hearMidiFile, false)
    },
    developer: {
      unlocked: bool(developer.unlocked, false),
      apiServer: oneOf(developer.apiServer, ['stg', 'prod'] as const, 'prod'),
      debug: bool(developer.debug, false)
    }
  };
}

/** Returns the same record when nothing applies, else a copy changed along the path. */
export function clampSettingsToCapabilities(settings: AppSettings, caps: PlatformCapabilities): AppSettings {
  let out = settings;
  if (caps.usbMidi === false) {
    if (out.midiTransport === 'usb') out = { ...out, midiTransport: 'ble' };
    if (out.lastMidiDevice?.transport === 'usb') out = { ...out, lastMidiDevice: null };
  }
  if (caps.nativeAudio === false && out.audio.device.engine === 'native') {
    out = { ...out, audio: { ...out.audio, device: { ...out.audio.device, engine: 'html' } } };
  }
  return out;
}
