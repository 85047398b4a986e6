// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync, tick } from 'svelte';
import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';

const flags = vi.hoisted(() => ({ youtube: true, server: false }));
vi.mock('$shared/lib/flags', async (orig) => ({
  ...(await orig<typeof import('$shared/lib/flags')>()),
  flagValueLive: (key: string) => (key === 'youtube.enabled' ? flags.youtube : undefined),
  convertOnServerLive: () => flags.server
}));
const reported = vi.hoisted(() => [] as string[]);
vi.mock('$shared/lib/errors', async (orig) => ({
  ...(await orig<typeof import('$shared/lib/errors')>()),
  reportError: (code: string) => reported.push(code)
}));

import { defaultSettings, type AppSettings, type SearchSource } from '$shared/lib/settings';
import Bound from '../settings/fixtures/Bound.svelte';
import SearchSettingsSection from './SearchSettingsSection.svelte';
import {
  chooseEngine,
  defaultSearchSettingsDeps,
  formatCacheSize,
  toggleSearchSource,
  type SearchSettingsDeps
} from './search-settings.svelte';

vi.setConfig({ testTimeout: 20_000 });

async function settle() {
  for (let i = 0; i < 4; i++) {
    await tick();
    await new Promise((r) => setTimeout(r, 0));
    flushSync();
  }
}

function fakeDeps(over: Partial<SearchSettingsDeps> = {}) {
  return {
    ...defaultSearchSettingsDeps,
    getYoutubeCacheSize: vi.fn(async () => ({ bytes: 5.6 * 1048576 })),
    clearYoutubeCache: vi.fn(async () => ({ removedDirs: 2 })),
    getTranskunModelStatus: vi.fn(async () => ({ present: true, bytes: 60 * 1048576 })),
    deleteTranskunModel: vi.fn(async () => ({ present: false, bytes: 0 })),
    setYoutubeJobEngine: vi.fn(),
    ...over
  };
}

const withSources = (librarySources: SearchSource[], extra: Partial<AppSettings> = {}): AppSettings => ({
  ...defaultSettings(),
  librarySources,
  ...extra
});

function mount(initial: AppSettings, deps = fakeDeps(), youtubeMidiAvailable = true) {
  const seen = { settings: initial };
  render(Bound, {
    props: {
      view: SearchSettingsSection,
      initial,
      onChange: (s: AppSettings) => (seen.settings = s),
      deps,
      youtubeMidiAvailable
    }
  });
  return { seen, deps };
}

const button = (name: RegExp) => screen.getByRole('button', { name }) as HTMLButtonElement;

beforeEach(() => {
  flags.youtube = true;
  flags.server = false;
  reported.length = 0;
});
afterEach(() => cleanup());

describe('search settings rules', () => {
  it.each([
    [['bitmidi'], 'bitmidi', false, ['bitmidi']],
    [['bitmidi'], 'archive', false, ['bitmidi', 'archive']],
    [['youtube', 'archive'], 'archive', true, ['youtube']],
    [['youtube'], 'youtube', true, ['youtube']],
    [['youtube', 'bitmidi'], 'bitmidi', false, ['youtube', 'bitmidi']]
  ] as const)('%o toggling %s (video %s) gives %o', (sources, source, video, expected) => {
    expect(toggleSearchSource(withSources([...sources]), source, video).librarySources).toEqual(expected);
  });

  it('accepts only engines the conversion location takes, and hands the engine to the next video job', () => {
    const setYoutubeJobEngine = vi.fn();
    const deps = { ...defaultSearchSettingsDeps, setYoutubeJobEngine };
    const s = defaultSettings();
    expect(chooseEngine(s, 'basic-pitch-tfjs', true, deps)).toBeNull();
    expect(chooseEngine(s, 'nonsense', false, deps)).toBeNull();
    expect(chooseEngine(s, 'transkun-ort', true, deps)?.amtEngine).toBe('transkun-ort');
    expect(chooseEngine(s, 'basic-pitch-tfjs', false, deps)?.amtEngine).toBe('basic-pitch-tfjs');
    expect(setYoutubeJobEngine.mock.calls).toEqual([['transkun-ort'], ['basic-pitch-tfjs']]);
  });

  it.each([
    [0, '0 MB'],
    [Number.NaN, '0 MB'],
    [300 * 1024, '1 MB'],
    [5.6 * 1048576, '6 MB']
  ])('cache size %d reads %s', (bytes, text) => expect(formatCacheSize(bytes)).toBe(text));
});

describe('search settings section', () => {
  it('video off and local conversion: two boxes, a refused untick, and the unavailable line', async () => {
    flags.youtube = false;
    const { seen, deps } = mount(withSources(['bitmidi']));
    await settle();
    const boxes = screen.getAllByRole('checkbox') as HTMLInputElement[];
    expect(boxes.map((b) => [b.nextElementSibling?.textContent, b.checked])).toEqual([
      ['BitMidi', true],
      ['Internet Archive', false]
    ]);
    await fireEvent.click(boxes[0]);
    expect(boxes[0].checked).toBe(true);
    expect(seen.settings.librarySources).toEqual(['bitmidi']);
    await fireEvent.click(boxes[1]);
    expect(seen.settings.librarySources).toEqual(['bitmidi', 'archive']);
    expect(screen.getByText('YouTube conversion is not available on this platform.')).toBeTruthy();
    expect(deps.getYoutubeCacheSize).not.toHaveBeenCalled();
  });

  it('shows the sizes, clears the cache and deletes the model once each, with their messages', async () => {
    const { deps } = mount(withSources(['youtube', 'archive']));
    await settle();
    const clear = button(/Clear YouTube cache \(6 MB\)/);
    const del = button(/Delete Transkun model \(60 MB\)/);
    await fireEvent.click(clear);
    await fireEvent.click(clear);
    await fireEvent.click(del);
    await settle();
    expect(deps.clearYoutubeCache).toHaveBeenCalledTimes(1);
    expect(deps.deleteTranskunModel).toHaveBeenCalledTimes(1);
    expect(button(/Clear YouTube cache \(0 MB\)/).disabled).toBe(true);
    expect(button(/Delete Transkun model \(not downloaded\)/).disabled).toBe(true);
    expect(screen.getByText('YouTube cache cleared')).toBeTruthy();
    expect(screen.getByText('Transkun model removed')).toBeTruthy();
  });

  it('a failed clear reports and keeps the size; failed reads show 0 MB and not downloaded', async () => {
    mount(withSources(['bitmidi']), fakeDeps({ clearYoutubeCache: vi.fn(() => Promise.reject(new Error('busy'))) }));
    await settle();
    await fireEvent.click(button(/Clear YouTube cache \(6 MB\)/));
    await settle();
    expect(screen.getByText('Could not clear YouTube cache')).toBeTruthy();
    expect(button(/Clear YouTube cache \(6 MB\)/).disabled).toBe(false);
    expect(reported).toEqual(['youtube:cache_clear_failed']);
    cleanup();

    mount(
      withSources(['bitmidi']),
      fakeDeps({
        getYoutubeCacheSize: vi.fn(() => Promise.reject(new Error('x'))),
        getTranskunModelStatus: vi.fn(() => Promise.reject(new Error('x')))
      })
    );
    await settle();
    expect(button(/Clear YouTube cache \(0 MB\)/).disabled).toBe(true);
    expect(button(/Delete Transkun model \(not downloaded\)/).disabled).toBe(true);
  });

  it('server conversion: two server engines listed, a stored local engine shows as its server one, the model not asked', async () => {
    flags.server = true;
    const { deps } = mount(withSources(['bitmidi', 'youtube'], { amtEngine: 'basic-pitch-tfjs' }));
    await settle();
    expect(deps.getTranskunModelStatus).not.toHaveBeenCalled();
    expect(button(/Delete Transkun model \(not downloaded\)/).disabled).toBe(true);
    expect(screen.getByText('Search and convert use the internet. Converted tracks stay on this device.')).toBeTruthy();
    const trigger = document.querySelector('.engine-menu button') as HTMLButtonElement;
    expect(trigger.textContent).toContain('Basic Pitch (ONNX Web) ~15 MB');
    await fireEvent.click(trigger);
    await settle();
    const options = [...document.querySelectorAll('[role="option"]')].map((o) => o.textContent?.trim());
    expect(options).toEqual(['Basic Pitch (ONNX Web) ~15 MB', 'Transkun (ONNX Web) ~60 MB']);
  });
});
