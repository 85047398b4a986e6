// @vitest-environment jsdom
import { afterEach, describe, expect, it } from 'vitest';
import { flushSync } from 'svelte';
import { setLocale, translate, translateStatic, currentLocale } from './locale.svelte';

afterEach(() => setLocale('en'));

describe('current locale', () => {
  it('declares the locale on the document', () => {
    setLocale('ru');
    expect(document.documentElement.lang).toBe('ru');
    setLocale('en');
    expect(document.documentElement.lang).toBe('en');
  });

  it('starts in English for both lookups', () => {
    expect(currentLocale()).toBe('en');
    expect(translate('settings.nav.sound')).toBe('Sound');
    expect(translateStatic('settings.nav.sound')).toBe('Sound');
  });

  it('re-runs a reactive reader when the locale changes, and only then', () => {
    const seen: string[] = [];
    const stop = $effect.root(() => {
      $effect(() => {
        seen.push(translate('settings.title'));
      });
    });
    flushSync();
    setLocale('ru');
    flushSync();
    setLocale('ru');
    flushSync();
    expect(translateStatic('settings.title')).toBe('Настройки');
    setLocale('en');
    flushSync();
    stop();
    expect(seen).toEqual(['Settings', 'Настройки', 'Settings']);
  });

  it('gives a plain lookup no reactive dependency', () => {
    let runs = 0;
    const stop = $effect.root(() => {
      $effect(() => {
        translateStatic('settings.title');
        runs++;
      });
    });
    flushSync();
    setLocale('ru');
    flushSync();
    stop();
    expect(runs).toBe(1);
  });
});
