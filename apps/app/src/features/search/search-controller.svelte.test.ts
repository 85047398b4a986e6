import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const flags = vi.hoisted(() => ({ youtube: true }));
vi.mock('$shared/lib/flags', async (orig) => ({
  ...(await orig<typeof import('$shared/lib/flags')>()),
  catalogSearchViaApi: () => false,
  flagValueLive: (key: string) => (key === 'youtube.enabled' ? flags.youtube : undefined)
}));

import { createSearchController } from './search-controller.svelte';
import { SEARCH_DEBOUNCE_MS } from './run';
import { configureSearchServices, resetSearchServices } from './services';
import { archiveAnswer, bitmidiAnswer, deferred, installFakeShell } from './test-support/search-shell';
import type { CatalogItem } from './types';

function makeHost(sources: string[] = ['bitmidi', 'archive', 'youtube']) {
  const host = {
    selected: null as CatalogItem | null,
    onOpened: vi.fn(),
    available: true,
    getSources: () => sources,
    getSelected: () => host.selected,
    setSelected: (i: CatalogItem | null) => (host.selected = i),
    getOnOpened: () => host.onOpened,
    getYoutubeMidiAvailable: () => host.available
  };
  return host;
}

const keys = (rows: Array<{ source: string; id: string | number }>) => rows.map((r) => `${r.source}:${r.id}`);
const flush = () => vi.advanceTimersByTimeAsync(0);

beforeEach(() => {
  vi.useFakeTimers();
  flags.youtube = true;
  resetSearchServices();
  configureSearchServices({
    searchYoutube: async () => ({ results: [] }),
    parseYoutubeUrl: (t: string) =>
      t.startsWith('https://youtu.be/')
        ? { ok: true, videoId: t.slice(17), canonicalUrl: `https://www.youtube.com/watch?v=${t.slice(17)}` }
        : { ok: false, reason: 'invalid' }
  });
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe('search controller', () => {
  it('searches once per pause in typing, and Enter before the pause searches at once and only once', async () => {
    const { calls } = installFakeShell({ bitmidi_search: (a) => bitmidiAnswer([String(a.q)]) });
    const c = createSearchController(makeHost(['bitmidi']));
    for (const text of ['m', 'mi', 'min']) {
      c.query = text;
      c.scheduleApply();
      await vi.advanceTimersByTimeAsync(SEARCH_DEBOUNCE_MS - 1);
    }
    expect(calls).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(calls.map((x) => x.args.q)).toEqual(['min']);
    expect(c.status).toBe('results');

    c.query = 'minuet';
    c.scheduleApply();
    await c.onSubmit(new Event('submit'));
    await vi.advanceTimersByTimeAsync(SEARCH_DEBOUNCE_MS * 2);
    expect(calls.map((x) => x.args.q)).toEqual(['min', 'minuet']);
    expect(keys(c.results)).toEqual(['bitmidi:minuet']);
  });

  it('drops the answers of a replaced query even when they settle last', async () => {
    const held: Record<string, ReturnType<typeof deferred<unknown>>> = {};
    installFakeShell({
      bitmidi_search: (a) => {
        held[String(a.q)] = deferred();
        return held[String(a.q)].promise;
      }
    });
    const c = createSearchController(makeHost(['bitmidi']));
    c.query = 'old';
    void c.onSubmit();
    c.query = 'new';
    const newer = c.onSubmit();
    await flush();
    held.new.resolve(bitmidiAnswer(['n']));
    await newer;
    held.old.resolve(bitmidiAnswer(['o']));
    await flush();
    expect(keys(c.results)).toEqual(['bitmidi:n']);
    expect(c.status).toBe('results');
    expect(c.stillSearching).toBe(false);
  });

  it('shows a pasted video link as one row without a request; with the flag off the link is searched as text', async () => {
    const { calls } = installFakeShell({ bitmidi_search: () => bitmidiAnswer([1]) });
    const host = makeHost(['bitmidi', 'youtube']);
    host.selected = { id: 1, title: 'x', slug: '', source: 'bitmidi' };
    const c = createSearchController(host);
    c.query = 'https://youtu.be/dQw4w9WgXcQ';
    await c.onSubmit();
    expect(calls).toEqual([]);
    expect(c.status).toBe('results');
    expect(c.results).toEqual([
      {
        id: 'dQw4w9WgXcQ',
        title: 'YouTube · dQw4w9WgXcQ',
        source: 'youtube',
        canonicalUrl: 'https://www.youtube.com/watch?v=dQw4w9WgXcQ',
        thumbnailUrl: 'https://i.ytimg.com/vi/dQw4w9WgXcQ/hqdefault.jpg'
      }
    ]);
    expect(host.selected).toBeNull();

    flags.youtube = false;
    await c.onSubmit();
    expect(calls.map((x) => x.args.q)).toEqual(['https://youtu.be/dQw4w9WgXcQ']);
  });

  it('pages with load more; clearing while a load-more runs leaves the list idle and empty', async () => {
    let more: ReturnType<typeof deferred<unknown>> | null = null;
    installFakeShell({
      bitmidi_search: (a) => {
        if (a.page === 0) return bitmidiAnswer([1, 2], { pageTotal: 3 });
        more = deferred();
        return more.promise;
      }
    });
    const c = createSearchController(makeHost(['bitmidi']));
    c.query = 'q';
    await c.onSubmit();
    expect(c.hasMore).toBe(true);

    const first = c.loadMore();
    void c.loadMore(); // only one at a time
    await flush();
    more!.resolve(bitmidiAnswer([2, 3], { page: 1, pageTotal: 3 }));
    await first;
    expect(keys(c.results)).toEqual(['bitmidi:1', 'bitmidi:2', 'bitmidi:3']);
    expect(c.hasMore).toBe(true);

    const second = c.loadMore();
    await flush();
    void c.clearQuery();
    more!.resolve(bitmidiAnswer([4], { page: 2, pageTotal: 3 }));
    await second;
    expect(c.status).toBe('idle');
    expect(c.results).toEqual([]);
    expect(c.loadingMore).toBe(false);
    expect(c.query).toBe('');
  });

  it('a failed load-more shows its text and keeps the rows', async () => {
    installFakeShell({
      bitmidi_search: (a) =>
        a.page === 0 ? bitmidiAnswer([1], { pageTotal: 2 }) : Promise.reject(new Error('BitMidi request timed out'))
    });
    const c = createSearchController(makeHost(['bitmidi']));
    c.query = 'q';
    await c.onSubmit();
    await c.loadMore();
    expect(c.errorMsg).toMatchObject({
      text: 'No connection to BitMidi — check the internet connection and try again.'
    });
    expect(keys(c.results)).toEqual(['bitmidi:1']);
    expect(c.status).toBe('results');
  });

  it('shows results as the first side answers, "still searching" until the other does', async () => {
    const video = deferred<{ results: Array<{ videoId: string; title: string }> }>();
    configureSearchServices({ searchYoutube: () => video.promise });
    installFakeShell({ bitmidi_search: () => bitmidiAnswer([1]), archive_search: () => archiveAnswer([]) });
    const c = createSearchController(makeHost());
    c.query = 'q';
    const run = c.onSubmit();
    await flush();
    expect(c.status).toBe('results');
    expect(c.stillSearching).toBe(true);
    expect(c.hasMore).toBe(false);
    video.resolve({ results: [{ videoId: 'v', title: 'V' }] });
    await run;
    expect(keys(c.results)).toEqual(['youtube:v', 'bitmidi:1']);
    expect(c.stillSearching).toBe(false);
  });

  it('opens the selected hit once at a time with "Downloading…" meanwhile', async () => {
    const save = deferred<{ piece: never; fileName: string; fromCache: boolean }>();
    const saveCatalogItem = vi.fn(() => save.promise);
    configureSearchServices({ saveCatalogItem });
    const host = makeHost();
    const c = createSearchController(host);
    await c.openSelected(); // nothing selected
    c.selectItem({ id: 9, title: 'Nine', slug: 'nine', source: 'bitmidi' });
    const opening = c.openSelected();
    void c.openSelected();
    expect(c.openStatus).toBe('Downloading…');
    expect(c.opening).toBe(true);
    save.resolve({ piece: {} as never, fileName: 'nine.mid', fromCache: false });
    await opening;
    expect(saveCatalogItem).toHaveBeenCalledTimes(1);
    expect(c.openStatus).toBe('Downloaded and saved');
    expect(host.onOpened).toHaveBeenCalledWith({}, 'nine.mid');
    expect(c.opening).toBe(false);
  });

  it('idle hint follows the sources and the video capability; a video row opens the converter', () => {
    const host = makeHost(['archive', 'youtube']);
    host.available = false;
    const c = createSearchController(host);
    expect(c.idleHint).toBe('Type to search Internet Archive');
    c.onYoutubeSelect({
      id: 'v',
      title: 'V',
      source: 'youtube',
      canonicalUrl: 'https://www.youtube.com/watch?v=v',
      thumbnailUrl: ''
    });
    expect([c.convertOpen, c.convertUrl]).toEqual([true, 'https://www.youtube.com/watch?v=v']);
    c.closeConvert();
    expect(c.convertOpen).toBe(false);
  });
});
