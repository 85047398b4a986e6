import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  canDisableSearchSource,
  clampSettingsToCapabilities,
  defaultSettings,
  effectiveAmtEngine,
  effectiveLibraryListSource,
  librarySourceOptions,
  loadSettings,
  migrateNativeAudio,
  persistAndApply,
  resolveLocale,
  applyTheme,
  sortSavedItems
} from './index';
import { DEFAULT_SETTINGS, normalizeSettings } from './record';
import { filterAndSortSavedItems } from './library';
import { migrateLibrarySourcesYoutube } from './persist';
import { resolveTheme } from './theme';
import type { PlatformCapabilities } from '../platform/capabilities';

function memory(initial: Record<string, string> = {}, failWrites = false) {
  const data = new Map(Object.entries(initial));
  return {
    data,
    getItem: (k: string) => (data.has(k) ? data.get(k)! : null),
    setItem: (k: string, v: string) => {
      if (failWrites) throw new DOMException('quota exceeded', 'QuotaExceededError');
      data.set(k, String(v));
    },
    removeItem: (k: string) => void data.delete(k)
  };
}

const CAPS: PlatformCapabilities = {
  nativeAudio: true,
  usbMidi: true,
  youtubeMidi: true,
  localAmt: true,
  apkInstall: false,
  audioOutputDeviceSelect: true,
  uiPlatform: 'desktop',
  installSource: 'site',
  os: 'linux',
  arch: 'x86_64'
};

afterEach(() => vi.unstubAllGlobals());

describe('normalising the record', () => {
  it('keeps every valid member and drops unknown ones', () => {
    const full = {
      ...defaultSettings(),
      theme: 'dark',
      locale: 'ru',
      midiTransport: 'usb',
      autoConnectOnStartup: false,
      lastMidiDevice: { transport: 'usb', id: 'hw:1', label: 'Piano', extra: 1 },
      mode: 'search',
      learnSubmode: 'chords',
      librarySources: ['archive'],
      libraryListSort: 'titleDesc',
      libraryListSource: 'recorded',
      amtEngine: 'transkun-ort',
      playback: { waitForKeys: true, hearMidiFile: true },
      developer: { unlocked: true, apiServer: 'stg', debug: true },
      somethingElse: 5
    };
    const n = normalizeSettings(full);
    const { somethingElse: _drop, ...expected } = full;
    expect(n).toEqual({ ...expected, lastMidiDevice: { transport: 'usb', id: 'hw:1', label: 'Piano' } });
    expect(Object.keys(n)).toEqual(Object.keys(DEFAULT_SETTINGS));
  });

  it.each([
    ['not an object', 'blue', {}],
    [
      'bad theme and a loud volume',
      { theme: 'blue', audio: { device: { volume: 1.7 } } },
      { audio: { device: { volume: 1 } } }
    ],
    ['negative volume', { audio: { device: { volume: -0.2 } } }, { audio: { device: { volume: 0 } } }],
    ['volume as text', { audio: { device: { volume: '0.5' } } }, {}],
    ['volume NaN', { audio: { device: { volume: NaN } } }, {}],
    ['boolean as text', { autoConnectOnStartup: 'true', playback: { waitForKeys: 1 } }, {}],
    ['theme in capitals', { theme: 'Dark', locale: ' en' }, {}],
    [
      'duplicate sources',
      { librarySources: ['archive', 'archive', 'bitmidi', 'napster'] },
      { librarySources: ['archive', 'bitmidi'] }
    ],
    ['empty sources', { librarySources: [] }, {}],
    ['sources as text', { librarySources: 'bitmidi' }, {}],
    [
      'device without label',
      { lastMidiDevice: { transport: 'usb', id: 'x' } },
      { lastMidiDevice: { transport: 'usb', id: 'x', label: 'x' } }
    ],
    ['device with empty id', { lastMidiDevice: { transport: 'ble', id: '' } }, {}],
    ['device on another transport', { lastMidiDevice: { transport: 'wifi', id: 'a' } }, {}],
    ['unknown engine', { amtEngine: 'whisper' }, {}],
    [
      'output device with blanks',
      { audio: { device: { outputDeviceId: '  hw:0  ' } } },
      { audio: { device: { outputDeviceId: 'hw:0' } } }
    ],
    ['output device of blanks', { audio: { device: { outputDeviceId: '   ' } } }, {}],
    ['bad developer server', { developer: { apiServer: 'dev', debug: 'true' } }, {}]
  ])('%s', (_name, raw, diff) => {
    const expected = defaultSettings() as unknown as Record<string, unknown>;
    const d = diff as Record<string, unknown>;
    for (const [k, v] of Object.entries(d)) {
      if (k === 'audio') {
        const a = v as { device: object };
        expected.audio = {
          ...(expected.audio as object),
          device: { ...(expected.audio as { device: object }).device, ...a.device }
        };
      } else expected[k] = v;
    }
    expect(normalizeSettings(raw)).toEqual(expected);
  });

  it('reads the earlier flat sound record', () => {
    const flat = normalizeSettings({ audio: { volume: 0.5, engine: 'html', click: false } });
    expect(flat.audio).toEqual({
      device: {
        muted: false,
        volume: 0.5,
        file: true,
        ble: true,
        click: false,
        engine: 'native',
        outputDeviceId: null
      },
      piano: { muted: false, volume: 0.9, file: true }
    });
    expect(normalizeSettings({ audio: { device: { volume: 0.3 }, volume: 0.5 } }).audio.device.volume).toBe(0.3);
    expect(normalizeSettings({ audio: { device: null, muted: true } }).audio.device.muted).toBe(true);
  });

  it('hands out fresh defaults', () => {
    const a = normalizeSettings(null);
    a.librarySources.push('youtube');
    a.audio.device.volume = 0;
    expect(normalizeSettings(null).librarySources).toEqual(['bitmidi', 'archive', 'youtube']);
    expect(DEFAULT_SETTINGS.audio.device.volume).toBe(0.9);
    // The shared constant cannot be changed at any depth either.
    expect(() => {
      (DEFAULT_SETTINGS.audio.device as { volume: number }).volume = 0;
    }).toThrow(TypeError);
    expect(() => (DEFAULT_SETTINGS.librarySources as string[]).push('youtube')).toThrow(TypeError);
    expect(() => {
      (DEFAULT_SETTINGS.developer as { unlocked: boolean }).unlocked = true;
    }).toThrow(TypeError);
    expect(normalizeSettings(null)).toEqual(DEFAULT_SETTINGS);
  });
});

describe('loading and saving', () => {
  it('loads a corrupted record with each bad field at its default and nothing else lost', () => {
    const stored = {
      theme: 42,
      locale: 'ru',
      mode: ['free'],
      learnSubmode: 'notes',
      librarySources: ['archive', 7],
      audio: { device: { volume: 'loud', muted: true }, piano: 'off' },
      developer: null,
      junk: { a: 1 }
    };
    const s = memory({ 'keyloft.settings': JSON.stringify(stored), 'keyloft.migratedLibrarySourcesYoutube284': '1' });
    const loaded = loadSettings(s);
    expect(loaded).toEqual({
      ...defaultSettings(),
      locale: 'ru',
      learnSubmode: 'notes',
      librarySources: ['archive'],
      audio: { device: { ...defaultSettings().audio.device, muted: true }, piano: defaultSettings().audio.piano }
    });
    // nothing changed by migrations, so nothing is written by loading
    expect(s.data.get('keyloft.settings')).toBe(JSON.stringify(stored));
  });

  it('uses the defaults for unreadable JSON and leaves the text for the first save', () => {
    const s = memory({ 'keyloft.settings': '{"theme":"dark"', 'notewell.settings': '{"theme":"light"}' });
    expect(loadSettings(s)).toEqual(defaultSettings());
    expect(s.data.get('keyloft.settings')).toBe('{"theme":"dark"');
    const legacyOnly = memory({ 'notewell.settings': 'nope' });
    expect(loadSettings(legacyOnly)).toEqual(defaultSettings());
    expect(legacyOnly.data.get('notewell.settings')).toBe('nope');
  });

  it('moves the legacy record to the new key', () => {
    const s = memory({ 'notewell.settings': JSON.stringify({ theme: 'dark', librarySources: ['bitmidi'] }) });
    const loaded = loadSettings(s);
    expect(loaded.theme).toBe('dark');
    expect(loaded.librarySources).toEqual(['bitmidi', 'youtube']);
    expect(s.data.has('notewell.settings')).toBe(false);
    expect(JSON.parse(s.data.get('keyloft.settings')!)).toEqual(loaded);
  });

  it('keeps the legacy record when writing the new one fails', () => {
    const legacy = JSON.stringify({ theme: 'dark' });
    const s = memory({ 'notewell.settings': legacy }, true);
    const loaded = loadSettings(s);
    expect(loaded.theme).toBe('dark');
    expect(s.data.get('notewell.settings')).toBe(legacy);
    expect(s.data.has('keyloft.settings')).toBe(false);
  });

  it('falls back to the defaults when reading throws, and without storage', () => {
    const broken = {
      getItem: () => {
        throw new Error('SecurityError');
      },
      setItem: () => {},
      removeItem: () => {}
    };
    expect(loadSettings(broken)).toEqual(defaultSettings());
    expect(loadSettings(null)).toEqual(defaultSettings());
  });

  it('with both keys absent sets only the search-source marker', () => {
    const s = memory();
    expect(loadSettings(s)).toEqual(defaultSettings());
    expect([...s.data.entries()]).toEqual([['keyloft.migratedLibrarySourcesYoutube284', '1']]);
  });

  it('applies theme, language and sound even when the storage write throws', () => {
    const applied: string[] = [];
    const result = persistAndApply(
      defaultSettings(),
      [
        () => applied.push('theme'),
        () => {
          throw new Error('boom');
        },
        () => applied.push('sound')
      ],
      memory({}, true)
    );
    expect(result).toEqual({ saved: false });
    expect(applied).toEqual(['theme', 'sound']);
    const ok = memory();
    expect(persistAndApply({ ...defaultSettings(), theme: 'dark' }, [], ok)).toEqual({ saved: true });
    expect(JSON.parse(ok.data.get('keyloft.settings')!).theme).toBe('dark');
  });
});

describe('migrations and clamping', () => {
  it('adds the video source once, and only while video import is on', () => {
    const base = { ...defaultSettings(), librarySources: ['bitmidi' as const] };
    const off = memory();
    expect(migrateLibrarySourcesYoutube(base, off, false)).toBe(base);
    expect(off.data.size).toBe(0);
    const on = memory();
    const migrated = migrateLibrarySourcesYoutube(base, on, true);
    expect(migrated.librarySources).toEqual(['bitmidi', 'youtube']);
    expect(base.librarySources).toEqual(['bitmidi']);
    expect(migrateLibrarySourcesYoutube(base, on, true)).toBe(base);
  });

  it('turns the html engine to native once on hosts with native audio and no USB MIDI', () => {
    const caps = { ...CAPS, usbMidi: false };
    const html = normalizeSettings({ audio: { device: { engine: 'html' } } });
    const s = memory();
    expect(migrateNativeAudio(html, CAPS, s)).toBe(html);
    const migrated = migrateNativeAudio(html, caps, s);
    expect(migrated.audio.device.engine).toBe('native');
    expect(s.data.get('keyloft.migratedNativeAudio074')).toBe('1');
    expect(migrateNativeAudio(html, caps, s)).toBe(html);
  });

  it('skips a migration whose marker cannot be stored', () => {
    const html = normalizeSettings({ audio: { device: { engine: 'html' } }, librarySources: ['bitmidi'] });
    const full = memory({}, true);
    expect(migrateNativeAudio(html, { ...CAPS, usbMidi: false }, full)).toBe(html);
    expect(migrateLibrarySourcesYoutube(html, full, true)).toBe(html);
    const unreadable = {
      getItem: () => {
        throw new Error('denied');
      },
      setItem: () => {},
      removeItem: () => {}
    };
    expect(migrateNativeAudio(html, { ...CAPS, usbMidi: false }, unreadable)).toBe(html);
  });

  it('clamps to the capabilities and keeps identity when nothing applies', () => {
    const s = normalizeSettings({ midiTransport: 'usb', lastMidiDevice: { transport: 'usb', id: 'a' } });
    expect(clampSettingsToCapabilities(s, CAPS)).toBe(s);
    const c = clampSettingsToCapabilities(s, { ...CAPS, usbMidi: false, nativeAudio: false });
    expect(c).toMatchObject({ midiTransport: 'ble', lastMidiDevice: null });
    expect(c.audio.device.engine).toBe('html');
    expect(s.audio.device.engine).toBe('native');
    const ble = normalizeSettings({ lastMidiDevice: { transport: 'ble', id: 'b' } });
    expect(clampSettingsToCapabilities(ble, { ...CAPS, usbMidi: false }).lastMidiDevice?.id).toBe('b');
  });
});

describe('theme and language', () => {
  it('resolves the system theme through the media query and applies it to the root', () => {
    expect(resolveTheme('system')).toBe('light');
    const attrs: Record<string, string> = {};
    const style: Record<string, string> = {};
    const invoke = vi.fn(async () => null);
    vi.stubGlobal('window', {
      matchMedia: () => ({ matches: true }),
      __KEYLOFT_INTERNALS__: { invoke, transformCallback: () => 1 }
    });
    vi.stubGlobal('document', { documentElement: { setAttribute: (k: string, v: string) => (attrs[k] = v), style } });
    expect(applyTheme('system')).toBe('dark');
    expect(attrs['data-theme']).toBe('dark');
    expect(style).toEqual({ colorScheme: 'dark', backgroundColor: '#12141a' });
    expect(invoke).toHaveBeenCalledWith('set_system_bar_appearance', { light: false, theme: 'system' });
    expect(applyTheme('light')).toBe('light');
  });

  it('resolves the language from the browser for "system"', () => {
    expect(resolveLocale('ru')).toBe('ru');
    vi.stubGlobal('navigator', { language: 'ru-RU' });
    expect(resolveLocale('system')).toBe('ru');
    vi.stubGlobal('navigator', { language: 'de' });
    expect(resolveLocale('system')).toBe('en');
    vi.stubGlobal('navigator', { language: '' });
    expect(resolveLocale('system')).toBe('en');
  });
});

describe('library list and search sources', () => {
  const items = [
    { source: 'bitmidi', title: 'Minuet', openedAt: 1 },
    { source: 'local', title: 'Minuet', openedAt: 5 },
    { source: 'archive', title: 'Air', openedAt: 3 },
    { source: 'youtube', title: 'Nocturne', openedAt: 9 }
  ];

  it('filters by source and query and sorts with ties newest first', () => {
    expect(
      filterAndSortSavedItems(items, { source: 'all', query: '  MIN ', sort: 'titleAsc' }).map((i) => i.openedAt)
    ).toEqual([5, 1]);
    expect(sortSavedItems(items, 'titleDesc').map((i) => i.openedAt)).toEqual([9, 5, 1, 3]);
    expect(sortSavedItems(items, 'whatever').map((i) => i.openedAt)).toEqual([9, 5, 3, 1]);
    expect(filterAndSortSavedItems(items, { source: 'local', query: '', sort: 'openedAtDesc' })).toEqual([items[1]]);
  });

  it('hides the video entries while video import is off', () => {
    expect(librarySourceOptions(false)).not.toContain('youtube');
    expect(effectiveLibraryListSource('youtube', false)).toBe('all');
    expect(effectiveLibraryListSource('youtube', true)).toBe('youtube');
    expect(canDisableSearchSource(['archive', 'youtube'], 'youtube', false)).toBe(true);
    expect(canDisableSearchSource(['archive', 'youtube'], 'archive', false)).toBe(false);
    expect(canDisableSearchSource(['archive'], 'bitmidi', true)).toBe(false);
  });

  it('shows the engine the server runs while conversion is on the server', () => {
    expect(effectiveAmtEngine('basic-pitch-tfjs', true)).toBe('basic-pitch-ort');
    expect(effectiveAmtEngine('transkun-ort', true)).toBe('transkun-ort');
    expect(effectiveAmtEngine('basic-pitch-tfjs', false)).toBe('basic-pitch-tfjs');
  });
});
