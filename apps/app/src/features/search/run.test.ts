import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const flags = vi.hoisted(() => ({ viaApi: false }));
vi.mock('$shared/lib/flags', async (orig) => ({
  ...(await orig<typeof import('$shared/lib/flags')>()),
  catalogSearchViaApi: () => flags.viaApi
}));
const reported = vi.hoisted(() => [] as string[]);
vi.mock('$shared/lib/errors', async (orig) => ({
  ...(await orig<typeof import('$shared/lib/errors')>()),
  reportError: (code: string) => reported.push(code)
}));

import { SearchApiError } from '$shared/lib/backend';
import { setLocale } from '$shared/lib/i18n';
import {
  mergeCatalogPages,
  parseArchiveDocs,
  parseBitmidiHits,
  searchArchiveCatalog,
  searchBitmidiCatalog
} from './catalog';
import { apiSearchToArchivePage, apiSearchToBitmidiPage } from './api-pages';
import { classifySearchInput, loadMoreCatalog, openSearchResult, runSearch, searchIdleHint } from './run';
import { configureSearchServices, resetSearchServices } from './services';
import { archiveAnswer, bitmidiAnswer, installFakeShell } from './test-support/search-shell';
import type { CatalogItem, SearchRow } from './types';

const NO_VIDEO = { enabled: false, platformUnavailable: false };
const VIDEO = { enabled: true, platformUnavailable: false };
const link = (t: string) => {
  const m = /^https:\/\/youtu\.be\/([\w-]{11})$/.exec(t);
  return m
    ? ({ ok: true, videoId: m[1], canonicalUrl: `https://www.youtube.com/watch?v=${m[1]}` } as const)
    : ({ ok: false, reason: 'invalid' } as const);
};

beforeEach(() => {
  flags.viaApi = false;
  reported.length = 0;
  resetSearchServices();
});
afterEach(() => {
  vi.unstubAllGlobals();
});

describe('catalogue pages', () => {
  it.each([
    // [label, answer fields, page, hasMore]
    ['pageTotal 3 on page 0', { pageTotal: 3, total: 999 }, 0, true],
    ['pageTotal 3 on page 2', { pageTotal: 3, total: 999 }, 2, false],
    ['total 120 on page 1', { total: 120 }, 1, true],
    ['total 100 on page 1', { total: 100 }, 1, false],
    ['no counts, full page', { fill: 50 }, 0, true],
    ['no counts, short page', { fill: 49 }, 0, false]
  ])('BitMidi hasMore: %s', async (_l, fields, page, hasMore) => {
    const { fill, ...extra } = fields as { fill?: number };
    const ids = Array.from({ length: fill ?? 3 }, (_, i) => i + 1);
    const { calls } = installFakeShell({ bitmidi_search: () => bitmidiAnswer(ids, { ...extra, page }) });
    const result = await searchBitmidiCatalog('  minuet ', { page });
    expect(result.hasMore).toBe(hasMore);
    expect(calls[0].args).toEqual({ q: 'minuet', page, pageSize: 50 });
  });

  it.each([
    [{ numFound: 120 }, 0, true],
    [{ numFound: 120 }, 1, true],
    [{ numFound: 120 }, 2, false],
    [{ fill: 50 }, 0, true],
    [{ fill: 10 }, 0, false]
  ])('Internet Archive hasMore %o page %i', async (fields, page, hasMore) => {
    const { fill, ...extra } = fields as { fill?: number };
    const ids = Array.from({ length: fill ?? 50 }, (_, i) => `id${i}`);
    installFakeShell({ archive_search: () => archiveAnswer(ids, { ...extra, page }) });
    const result = await searchArchiveCatalog('x', { page });
    expect(result.hasMore).toBe(hasMore);
    expect(result.total).toBe((extra as { numFound?: number }).numFound ?? null);
  });

  it('parses the catalogues leniently and keeps only usable rows', () => {
    expect(
      parseArchiveDocs({
        docs: [
          { identifier: 'a', title: ['First', 'Second'] },
          { title: 'no identifier' },
          { identifier: 'b' },
          null,
          { identifier: 'c', title: 'Plain' }
        ]
      })
    ).toEqual([
      { id: 'a', title: 'First', slug: 'a', source: 'archive' },
      { id: 'b', title: 'b', slug: 'b', source: 'archive' },
      { id: 'c', title: 'Plain', slug: 'c', source: 'archive' }
    ]);
    expect(
      parseBitmidiHits([
        { id: 7, name: 'Numeric', slug: 'numeric' },
        { id: 'x', title: 'By title' },
        { id: 8 },
        { id: null, name: 'no id' },
        { id: {}, name: 'odd id' },
        { id: 9, name: '' }
      ])
    ).toEqual([
      { id: 7, title: 'Numeric', slug: 'numeric', source: 'bitmidi' },
      { id: 'x', title: 'By title', slug: '', source: 'bitmidi' }
    ]);
  });

  it('maps backend answers: only hits of the asked source, hasMore from the answer or the counts', () => {
    const results = [
      { id: 'a1', title: 'A', source: 'bitmidi' as const, meta: { slug: 'a-1' } },
      { id: 'z', title: 'Z', source: 'archive' as const, meta: {} }
    ];
    expect(apiSearchToBitmidiPage({ results, page: 0, pageSize: 50, hasMore: true }, 0, 50)).toEqual({
      items: [{ id: 'a1', title: 'A', slug: 'a-1', source: 'bitmidi' }],
      total: null,
      page: 0,
      pageSize: 50,
      hasMore: true
    });
    expect(apiSearchToArchivePage({ results, page: 0, pageSize: 50, total: 120 }, 1, 50)).toMatchObject({
      items: [{ id: 'z', title: 'Z', slug: 'z', source: 'archive' }],
      hasMore: true
    });
  });

  it('merges BitMidi before the Internet Archive whatever the order, failures as warnings', () => {
    const page = (items: CatalogItem[], hasMore = false) => ({
      items,
      total: items.length,
      page: 0,
      pageSize: 50,
      hasMore
    });
    const a = { id: 'a', title: 'A', slug: 'a', source: 'archive' as const };
    const b = { id: 1, title: 'B', slug: '', source: 'bitmidi' as const };
    expect(mergeCatalogPages({ archive: page([a], true), bitmidi: page([b]) })).toEqual({
      items: [b, a],
      totalsBySource: { bitmidi: 1, archive: 1 },
      hasMore: true,
      failures: []
    });
    expect(mergeCatalogPages({ archive: { error: 'Internet Archive request timed out' }, bitmidi: page([b]) })).toEqual(
      {
        items: [b],
        totalsBySource: { bitmidi: 1 },
        hasMore: false,
        failures: [{ source: 'archive', error: 'Internet Archive request timed out' }]
      }
    );
  });

  it('reports a native rejection by its search code and passes the same error on', async () => {
    installFakeShell({ archive_search: () => Promise.reject(new Error('Internet Archive request timed out')) });
    await expect(searchArchiveCatalog('x')).rejects.toThrow('Internet Archive request timed out');
    expect(reported).toEqual(['network']);
    await expect(searchArchiveCatalog('   ')).rejects.toThrow('Enter a search query');
  });
});

describe('runSearch', () => {
  it('ends at once with "Enable at least one search source" when nothing can be asked', async () => {
    const { calls } = installFakeShell({});
    const outcome = await runSearch('x', [], { enabled: false, platformUnavailable: true });
    expect(outcome).toMatchObject({ status: 'error', errorMsg: 'Enable at least one search source', results: [] });
    expect(calls).toEqual([]);
    expect(reported).toEqual(['search:no_sources']);
  });

  it('puts video rows first, then BitMidi, then the Internet Archive, and reports progress', async () => {
    installFakeShell({
      archive_search: () => archiveAnswer(['ia1']),
      bitmidi_search: () => bitmidiAnswer([5], { pageTotal: 2 })
    });
    configureSearchServices({
      searchYoutube: async () => ({ results: [{ videoId: 'dQw4w9WgXcQ', title: 'Video', channel: 'Chan' }] })
    });
    const progress: Array<{ pending: unknown; count: number }> = [];
    const outcome = await runSearch('song', ['archive', 'youtube', 'bitmidi'], VIDEO, {
      onProgress: (p) => progress.push({ pending: p.pending, count: p.results.length })
    });
    expect(outcome.results.map((r) => `${r.source}:${r.id}`)).toEqual([
      'youtube:dQw4w9WgXcQ',
      'bitmidi:5',
      'archive:ia1'
    ]);
    expect(outcome).toMatchObject({
      status: 'results',
      hasMore: true,
      pages: { archive: 1, bitmidi: 1 },
      errorMsg: null
    });
    expect(outcome.results[0]).toMatchObject({
      canonicalUrl: 'https://www.youtube.com/watch?v=dQw4w9WgXcQ',
      thumbnailUrl: 'https://i.ytimg.com/vi/dQw4w9WgXcQ/hqdefault.jpg',
      channel: 'Chan'
    });
    expect(progress.at(-1)).toEqual({ pending: { youtube: false, catalog: false }, count: 3 });
  });

  it.each([
    [
      "one catalogue fails: the other one's rows with one line naming it, the raw text under Details",
      { archive: 'Internet Archive request timed out' },
      NO_VIDEO,
      {
        status: 'results',
        warnings: [
          {
            text: 'No connection to Internet Archive — check the internet connection and try again.',
            detail: 'Internet Archive: Internet Archive request timed out'
          }
        ],
        errorMsg: null
      }
    ],
    [
      'both catalogues fail: one line naming both',
      { archive: 'A down', bitmidi: 'B down' },
      NO_VIDEO,
      {
        status: 'error',
        errorMsg: {
          text: 'BitMidi and Internet Archive did not answer — try again later.',
          detail: 'BitMidi: B down\nInternet Archive: A down'
        }
      }
    ],
    [
      'catalogues fail but videos are found: results, the one line names the catalogues',
      { archive: 'A down', bitmidi: 'B down' },
      VIDEO,
      { status: 'results', warnings: [{ text: 'BitMidi and Internet Archive did not answer — try again later.' }] }
    ],
    [
      'video platform unavailable: its warning comes first',
      { archive: 'A down' },
      { enabled: false, platformUnavailable: true },
      {
        status: 'results',
        warnings: [
          'YouTube results are not available on this device',
          { text: 'Internet Archive did not answer — try again later.', detail: 'Internet Archive: A down' }
        ],
        errorMsg: null
      }
    ]
  ])('%s', async (_l, failures: Record<string, string>, video, expected) => {
    installFakeShell({
      archive_search: () => (failures.archive ? Promise.reject(new Error(failures.archive)) : archiveAnswer(['ia'])),
      bitmidi_search: () => (failures.bitmidi ? Promise.reject(new Error(failures.bitmidi)) : bitmidiAnswer([1]))
    });
    configureSearchServices({ searchYoutube: async () => ({ results: [{ videoId: 'v1', title: 'V' }] }) });
    expect(await runSearch('q', ['bitmidi', 'archive', 'youtube'], video)).toMatchObject(expected);
  });

  it("offline, every source (the video one too) is named in one line in the user's language", async () => {
    installFakeShell({
      archive_search: () => Promise.reject(new Error('Network unavailable — Internet Archive request failed')),
      bitmidi_search: () => Promise.reject(new Error('Network unavailable — BitMidi request failed'))
    });
    configureSearchServices({
      searchYoutube: () => Promise.reject(new Error('youtube:network · could not resolve host')),
      youtubeErrorReason: (m) => (m.startsWith('youtube:network') ? 'network' : null)
    });
    setLocale('ru');
    try {
      const outcome = await runSearch('q', ['bitmidi', 'archive', 'youtube'], VIDEO);
      expect(outcome.status).toBe('error');
      expect(outcome.errorMsg).toEqual({
        text: 'Нет связи с BitMidi, Internet Archive и YouTube — проверьте подключение к интернету и повторите поиск.',
        detail: [
          'BitMidi: Network unavailable — BitMidi request failed',
          'Internet Archive: Network unavailable — Internet Archive request failed',
          'YouTube: youtube:network · could not resolve host'
        ].join('\n')
      });
    } finally {
      setLocale('en');
    }
  });

  it('draws a row repeated within a page or across the sources once, the first one kept', async () => {
    installFakeShell({
      archive_search: () => archiveAnswer(['ia', 'ia']),
      bitmidi_search: () => bitmidiAnswer([7, 7, 8])
    });
    configureSearchServices({
      searchYoutube: async () => ({
        results: [
          { videoId: 'v1', title: 'First' },
          { videoId: 'v1', title: 'Again' }
        ]
      })
    });
    const progress: string[][] = [];
    const outcome = await runSearch('q', ['bitmidi', 'archive', 'youtube'], VIDEO, {
      onProgress: (p) => progress.push(p.results.map((r) => `${r.source}:${r.id}`))
    });
    const keys = ['youtube:v1', 'bitmidi:7', 'bitmidi:8', 'archive:ia'];
    expect(outcome.results.map((r) => `${r.source}:${r.id}`)).toEqual(keys);
    expect(outcome.results[0].title).toBe('First');
    for (const step of progress) expect(new Set(step).size).toBe(step.length);
  });

  it('a failed video search alone is the error; beside empty catalogues it is a warning and status empty', async () => {
    installFakeShell({ archive_search: () => archiveAnswer([]), bitmidi_search: () => bitmidiAnswer([]) });
    configureSearchServices({
      searchYoutube: () => Promise.reject(new Error('yt-dlp: private video')),
      youtubeErrorReason: () => 'private',
      youtubeErrorMessage: () => 'This video is private'
    });
    const own = { text: 'This video is private', detail: 'yt-dlp: private video' };
    expect(await runSearch('q', [], VIDEO)).toMatchObject({ status: 'error', errorMsg: own });
    expect(reported).toEqual(['youtube:private']);
    expect(await runSearch('q', ['bitmidi'], VIDEO)).toMatchObject({
      status: 'empty',
      errorMsg: null,
      warnings: [own]
    });

    // The backend client and failed fetches report their own codes.
    reported.length = 0;
    for (const err of [new SearchApiError(502, 'upstream', 'Bad gateway'), new TypeError('Failed to fetch')]) {
      configureSearchServices({ searchYoutube: () => Promise.reject(err) });
      await runSearch('q', [], VIDEO);
    }
    expect(reported).toEqual([]);
  });
});

describe('loadMoreCatalog', () => {
  const video: SearchRow = {
    id: 'v1',
    title: 'V',
    source: 'youtube',
    canonicalUrl: 'https://www.youtube.com/watch?v=v1',
    thumbnailUrl: ''
  };
  const row = (id: number): SearchRow => ({ id, title: `Song ${id}`, slug: `song-${id}`, source: 'bitmidi' });

  it('adds only rows not shown yet, each once, and advances every asked source, also one that failed', async () => {
    const { calls } = installFakeShell({
      bitmidi_search: () => bitmidiAnswer([2, 3, 3], { pageTotal: 5 }),
      archive_search: () => Promise.reject(new Error('A down'))
    });
    const r = await loadMoreCatalog('q', ['archive', 'bitmidi'], { bitmidi: 1, archive: 1 }, [video, row(1), row(2)], {
      enabled: false,
      platformUnavailable: true
    });
    expect(calls.map((c) => [c.cmd, c.args.page])).toEqual([
      ['archive_search', 1],
      ['bitmidi_search', 1]
    ]);
    expect(r.results.map((x) => `${x.source}:${x.id}`)).toEqual(['youtube:v1', 'bitmidi:1', 'bitmidi:2', 'bitmidi:3']);
    expect(r).toMatchObject({
      hasMore: true,
      pages: { archive: 2, bitmidi: 2 },
      warnings: [
        'YouTube results are not available on this device',
        { text: 'Internet Archive did not answer — try again later.', detail: 'Internet Archive: A down' }
      ]
    });
    expect(r.errorMsg).toBeUndefined();
  });

  it('keeps the rows and the pages when every source fails', async () => {
    installFakeShell({ bitmidi_search: () => Promise.reject(new Error('BitMidi request timed out')) });
    const rows = [row(1)];
    const r = await loadMoreCatalog('q', ['bitmidi'], { bitmidi: 1 }, rows, NO_VIDEO);
    expect(r).toEqual({
      results: rows,
      warnings: [],
      hasMore: false,
      pages: { bitmidi: 1 },
      errorMsg: {
        text: 'No connection to BitMidi — check the internet connection and try again.',
        detail: 'BitMidi: BitMidi request timed out'
      }
    });
  });
});

describe('input, hint and opening', () => {
  it('classifies blanks, video links and text', () => {
    configureSearchServices({ parseYoutubeUrl: link });
    expect(classifySearchInput('   ')).toEqual({ kind: 'idle' });
    expect(classifySearchInput(' https://youtu.be/dQw4w9WgXcQ ')).toEqual({
      kind: 'youtube',
      videoId: 'dQw4w9WgXcQ',
      canonicalUrl: 'https://www.youtube.com/watch?v=dQw4w9WgXcQ'
    });
    expect(classifySearchInput('  für elise ')).toEqual({ kind: 'text', q: 'für elise' });
  });

  it.each([
    [
      ['archive', 'youtube', 'bitmidi'],
      true,
      'Type to search YouTube and/or Internet Archive and/or BitMidi, or paste a YouTube link'
    ],
    [['archive', 'youtube', 'bitmidi'], false, 'Type to search Internet Archive and/or BitMidi'],
    [['bitmidi'], true, 'Type to search BitMidi, or paste a YouTube link']
  ])('idle hint for %o (video %s)', (sources, video, text) => {
    expect(searchIdleHint(sources, video)).toBe(text);
  });

  it('answers the open status by where the song came from; a failure in words, its raw text under Details', async () => {
    const item = { id: 5, title: 'Five', slug: 'five', source: 'bitmidi' as const };
    const onOpened = vi.fn();
    const piece = { notes: [] } as never;
    for (const [fromCache, text] of [
      [true, 'Opened from library'],
      [false, 'Downloaded and saved']
    ] as const) {
      configureSearchServices({ saveCatalogItem: async () => ({ piece, fileName: 'five.mid', fromCache }) });
      expect(await openSearchResult(item, onOpened)).toEqual({ openStatus: text, openError: null });
    }
    expect(onOpened).toHaveBeenCalledWith(piece, 'five.mid');
    configureSearchServices({ saveCatalogItem: () => Promise.reject(new Error('Download timed out')) });
    expect(await openSearchResult(item, onOpened)).toEqual({
      openError: {
        text: 'Could not download this song — check the internet connection and try again.',
        detail: 'Download timed out'
      },
      openStatus: null
    });
    // A text the pages wrote themselves is shown as it is.
    configureSearchServices({ saveCatalogItem: () => Promise.reject(new Error('Failed to parse MIDI')) });
    expect((await openSearchResult(item, onOpened)).openError).toBe('Failed to parse MIDI');
  });
});
