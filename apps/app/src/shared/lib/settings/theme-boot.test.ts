import { describe, expect, it, vi } from 'vitest';
import { themeBootScript } from './theme-boot';
import { resolveLocale, themePreferenceFromStoredRaw } from './theme';
import { THEME_BACKGROUNDS } from './record';

/** Runs the boot script against a fake storage, media query and root element. */
function boot(items: Record<string, string> | 'broken', systemDark: boolean | 'throws', systemLanguage = 'en-US') {
  const attrs: Record<string, string> = {};
  const style: Record<string, string> = {};
  const localStorage = {
    getItem(key: string) {
      if (items === 'broken') throw new Error('denied');
      return key in items ? items[key] : null;
    }
  };
  const window = {
    navigator: { language: systemLanguage },
    matchMedia(q: string) {
      if (systemDark === 'throws') throw new Error('no media queries');
      return { matches: q === '(prefers-color-scheme: dark)' && systemDark };
    }
  };
  const document = { documentElement: { setAttribute: (k: string, v: string) => (attrs[k] = v), style } };
  new Function('localStorage', 'window', 'document', themeBootScript)(localStorage, window, document);
  return { theme: attrs['data-theme'], scheme: style.colorScheme, background: style.backgroundColor, lang: attrs.lang };
}

/** What the settings module resolves for the same stored text and system language. */
function resolveLocaleFor(raw: string, systemLanguage: string): string {
  vi.stubGlobal('navigator', { language: systemLanguage });
  try {
    return resolveLocale(raw === '' ? 'system' : (JSON.parse(raw).locale ?? 'system'));
  } finally {
    vi.unstubAllGlobals();
  }
}

const dark = { theme: 'dark', scheme: 'dark', background: THEME_BACKGROUNDS.dark };
const light = { theme: 'light', scheme: 'light', background: THEME_BACKGROUNDS.light };

describe('theme boot script', () => {
  it.each([
    ['no stored settings follows a dark system', {}, true, dark],
    ['no stored settings follows a light system', {}, false, light],
    ['stored dark on a light system', { 'keyloft.settings': '{"theme":"dark"}' }, false, dark],
    ['stored light on a dark system', { 'keyloft.settings': '{"theme":"light"}' }, true, light],
    [
      'broken JSON is "system"; the earlier key is not read',
      { 'keyloft.settings': '{oops', 'notewell.settings': '{"theme":"light"}' },
      true,
      dark
    ],
    ['the earlier key when the current one is missing', { 'notewell.settings': '{"theme":"light"}' }, true, light],
    [
      'the earlier key when the current one is empty',
      { 'keyloft.settings': '', 'notewell.settings': '{"theme":"dark"}' },
      false,
      dark
    ],
    ['an unknown theme is "system"', { 'keyloft.settings': '{"theme":"sepia"}' }, false, light],
    ['a stored null is "system"', { 'keyloft.settings': 'null' }, true, dark],
    ['storage that refuses to be read is "system"', 'broken', true, dark],
    ['a failing media query is light', {}, 'throws', light]
  ] as const)('%s', (_name, items, system, expected) => {
    expect(boot(items as Record<string, string> | 'broken', system)).toEqual({ ...expected, lang: 'en' });
  });

  it.each([
    ['a stored Russian', '{"locale":"ru"}', 'en-US', 'ru'],
    ['a stored English on a Russian system', '{"locale":"en"}', 'ru-RU', 'en'],
    ['"system" on a Russian system', '{"locale":"system"}', 'ru-RU', 'ru'],
    ['nothing stored on an English system', '', 'en-GB', 'en'],
    ['an unknown locale follows the system', '{"locale":"de"}', 'ru', 'ru']
  ])('declares the language before the first paint: %s', (_name, raw, system, lang) => {
    const items: Record<string, string> = raw === '' ? {} : { 'keyloft.settings': raw };
    expect(boot(items, false, system).lang).toBe(lang);
    expect(lang).toBe(resolveLocaleFor(raw, system));
  });

  it('agrees with the settings module for the same stored text', () => {
    for (const raw of [
      '{"theme":"dark"}',
      '{"theme":"light"}',
      '{"theme":"system"}',
      '{"theme":3}',
      '[1]',
      '{',
      '',
      'null'
    ]) {
      const pref = themePreferenceFromStoredRaw(raw);
      for (const system of [true, false]) {
        const resolved = pref === 'system' ? (system ? 'dark' : 'light') : pref;
        expect(boot(raw === '' ? {} : { 'keyloft.settings': raw }, system).theme).toBe(resolved);
      }
    }
  });
});
