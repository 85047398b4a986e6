// A search run: the catalogues and the video search side by side, with progress as each side
// settles; paging the catalogues without repeating rows; the typed text's kind; the idle hint;
// opening a catalogue hit. Single page thread; stale answers are dropped by the caller.
import { SearchApiError } from '$shared/lib/backend';
import { debugLog } from '$shared/lib/debug';
import { libraryErrorCode, reportError, searchErrorCode, shownErrorText, type ShownError } from '$shared/lib/errors';
import { translate } from '$shared/lib/i18n';
import { uniqueBy } from '$shared/lib/lists';
import type { Piece } from '$shared/lib/music';
import { CatalogSearchError, catalogSourcesOf, messageOf, searchCatalogs } from './catalog';
import { searchSourceLabel } from './labels';
import { searchServices, type YoutubeSearchHitLike } from './services';
import {
  isVideoRow,
  rowKey,
  type CatalogItem,
  type CatalogPages,
  type LoadMoreResult,
  type SearchOutcome,
  type SearchProgress,
  type SearchNotice,
  type SearchRow,
  type SourceFailure,
  type VideoOptions,
  type YoutubeResultItem
} from './types';

export const SEARCH_DEBOUNCE_MS = 400;

const WATCH_BASE = 'https://www.youtube.com';
const IMAGE_BASE = 'https://i.ytimg.com';

export function youtubeWatchUrl(id: string): string {
  return `${WATCH_BASE}/watch?v=${encodeURIComponent(id)}`;
}

export function youtubeThumbnailUrl(id: string): string {
  return `${IMAGE_BASE}/vi/${encodeURIComponent(id)}/hqdefault.jpg`;
}

export function youtubeSearchHitToItem(hit: YoutubeSearchHitLike): YoutubeResultItem {
  return {
    id: hit.videoId,
    title: hit.title,
    source: 'youtube',
    canonicalUrl: youtubeWatchUrl(hit.videoId),
    thumbnailUrl: youtubeThumbnailUrl(hit.videoId),
    channel: hit.channel
  };
}

const allAt = (sources: readonly string[], page: number): CatalogPages =>
  Object.fromEntries(catalogSourcesOf(sources).map((s) => [s, page]));

/** The rows of a run, each source and id once (a later page may repeat a row): the first wins. */
export function mergeRows(...lists: readonly SearchRow[][]): SearchRow[] {
  return uniqueBy(lists.flat(), rowKey);
}

function unavailableFirst(video: VideoOptions, rest: SearchNotice[]): SearchNotice[] {
  return video.platformUnavailable ? [translate('search.youtube.searchUnavailable'), ...rest] : rest;
}

function joinNames(names: readonly string[]): string {
  if (names.length < 2) return names.join('');
  return `${names.slice(0, -1).join(', ')} ${translate('search.sources.and')} ${names.at(-1)}`;
}

function isNetworkFailure(f: SourceFailure): boolean {
  if (f.source === 'youtube' && searchServices().youtubeErrorReason(f.error) === 'network') return true;
  return searchErrorCode(f.error) === 'network';
}

/**
 * One line in the user's language naming every source that failed (offline: check the connection;
 * else: try later); the raw texts go to the debug log and under Details. Null when none failed.
 */
export function failedSourcesLine(failures: readonly SourceFailure[]): ShownError | null {
  if (failures.length === 0) return null;
  const key = failures.every(isNetworkFailure) ? 'search.error.sourcesOffline' : 'search.error.sourcesFailed';
  const names = failures.map((f) => searchSourceLabel(f.source));
  return shownErrorText(
    translate(key, { sources: joinNames(names) }),
    failures.map((f) => `${searchSourceLabel(f.source)}: ${f.error}`)
  );
}

/** The failures of a catalogue run that threw: each asked catalogue's own, or the one error for all. */
function catalogFailures(sources: readonly string[], err: unknown): SourceFailure[] {
  if (err instanceof CatalogSearchError) return err.failures;
  return sources.map((source) => ({ source, error: messageOf(err) }));
}

type CatalogSide = { items: CatalogItem[]; hasMore: boolean; failures: SourceFailure[]; failed: boolean };
/** `failure`: a failure the one line names; `error`: one the video search explains itself (a private video). */
type VideoSide = {
  items: YoutubeResultItem[];
  failure: SourceFailure | null;
  error: ShownError | null;
  failed: boolean;
};

function failureNotices(cat: CatalogSide, vid: VideoSide): SearchNotice[] {
  const line = failedSourcesLine([...cat.failures, ...(vid.failure ? [vid.failure] : [])]);
  return [...(line ? [line] : []), ...(vid.error ? [vid.error] : [])];
}

export async function runSearch(
  query: string,
  catalogueSources: readonly string[],
  video: VideoOptions,
  { onProgress }: { onProgress?: (p: SearchProgress) => void } = {}
): Promise<SearchOutcome> {
  const sources = catalogSourcesOf(catalogueSources);
  if (sources.length === 0 && !video.enabled) {
    reportError('search:no_sources');
    return {
      results: [],
      warnings: [],
      hasMore: false,
      pages: {},
      status: 'error',
      errorMsg: translate('search.error.noSources')
    };
  }
  const cat: CatalogSide & { pending: boolean } = {
    items: [],
    hasMore: false,
    failures: [],
    failed: false,
    pending: sources.length > 0
  };
  const vid: VideoSide & { pending: boolean } = {
    items: [],
    failure: null,
    error: null,
    failed: false,
    pending: video.enabled
  };

  const warnings = () => unavailableFirst(video, failureNotices(cat, vid));
  const report = () =>
    onProgress?.({
      results: mergeRows(vid.items, cat.items),
      warnings: warnings(),
      pending: { youtube: vid.pending, catalog: cat.pending },
      hasMore: cat.pending ? false : cat.hasMore,
      pages: cat.pending ? {} : allAt(sources, 1)
    });

  const catalogues = async () => {
    if (sources.length === 0) return;
    try {
      const merged = await searchCatalogs(query, {
        sources,
        pages: allAt(sources, 0),
        onProgress: (partial) => {
          cat.items = partial.items;
          cat.failures = partial.failures;
          cat.hasMore = partial.hasMore;
          report();
        }
      });
      cat.items = merged.items;
      cat.failures = merged.failures;
      cat.hasMore = merged.hasMore;
    } catch (err) {
      cat.failed = true;
      debugLog('search-catalog', err);
      cat.failures = catalogFailures(sources, err);
      cat.items = [];
      cat.hasMore = false;
    }
    cat.pending = false;
    report();
  };

  const videos = async () => {
    if (!video.enabled) return;
    const services = searchServices();
    try {
      const answer = await services.searchYoutube(query);
      vid.items = (answer?.results ?? []).map(youtubeSearchHitToItem);
    } catch (err) {
      vid.failed = true;
      debugLog('search-youtube', err);
      const message = messageOf(err);
      const reason = services.youtubeErrorReason(message);
      if (!(err instanceof SearchApiError) && !(err instanceof TypeError)) {
        reportError(reason ? `youtube:${reason}` : 'youtube:failed');
      }
      // Offline or an unexplained failure: named in the one line with the catalogues.
      if (reason === null || reason === 'network' || reason === 'failed')
        vid.failure = { source: 'youtube', error: message };
      else vid.error = shownErrorText(services.youtubeErrorMessage(message), [message]);
      vid.items = [];
    }
    vid.pending = false;
    report();
  };

  await Promise.all([catalogues(), videos()]);
  return finishSearch(sources, video, cat, vid, warnings());
}

export function finishSearch(
  sources: readonly string[],
  video: VideoOptions,
  cat: CatalogSide,
  vid: VideoSide,
  warnings: SearchNotice[]
): SearchOutcome {
  const pages = allAt(sources, 1);
  const results = mergeRows(vid.items, cat.items);
  if (results.length > 0) {
    return { results, warnings, hasMore: cat.hasMore, pages, status: 'results', errorMsg: null };
  }
  const catalogueSideFailed = sources.length === 0 || cat.failed;
  const videoSideFailed = !video.enabled || vid.failed;
  if (catalogueSideFailed && videoSideFailed) {
    // The first notice is the error; the others (a video failure of its own kind) stay beside it.
    const [first, ...rest] = failureNotices(cat, vid);
    const errorMsg = first ?? translate('search.noResults');
    return { results, warnings: rest, hasMore: false, pages, status: 'error', errorMsg };
  }
  return { results, warnings, hasMore: false, pages, status: 'empty', errorMsg: null };
}

export async function loadMoreCatalog(
  query: string,
  catalogueSources: readonly string[],
  pages: CatalogPages,
  results: readonly SearchRow[],
  video: VideoOptions
): Promise<LoadMoreResult> {
  try {
    const sources = catalogSourcesOf(catalogueSources);
    const merged = await searchCatalogs(query, { sources, pages });
    const videoRows = results.filter(isVideoRow);
    const catalogueRows = results.filter((r) => !isVideoRow(r));
    const next: CatalogPages = { ...pages };
    for (const s of sources) next[s] = (pages[s] ?? 0) + 1;
    return {
      results: mergeRows(videoRows, catalogueRows, merged.items),
      warnings: unavailableFirst(video, merged.failures.length > 0 ? [failedSourcesLine(merged.failures)!] : []),
      hasMore: merged.hasMore,
      pages: next
    };
  } catch (err) {
    debugLog('search-loadMore', err);
    const line = failedSourcesLine(catalogFailures(catalogSourcesOf(catalogueSources), err));
    return {
      results: [...results],
      warnings: [],
      hasMore: false,
      pages,
      errorMsg: line ?? translate('search.noResults')
    };
  }
}

export type SearchInputKind =
  { kind: 'idle' } | { kind: 'youtube'; videoId: string; canonicalUrl: string } | { kind: 'text'; q: string };

export function classifySearchInput(text: string): SearchInputKind {
  const t = (text ?? '').trim();
  if (t === '') return { kind: 'idle' };
  const parsed = searchServices().parseYoutubeUrl(t);
  if (parsed.ok) return { kind: 'youtube', videoId: parsed.videoId, canonicalUrl: parsed.canonicalUrl };
  return { kind: 'text', q: t };
}

export function searchIdleHint(sources: readonly string[], videoSearchPossible: boolean): string {
  const names = [
    ...(videoSearchPossible && sources.includes('youtube') ? ['YouTube'] : []),
    ...catalogSourcesOf(sources).map(searchSourceLabel)
  ];
  const joined = names.join(` ${translate('search.sources.andOr')} `);
  return translate(videoSearchPossible ? 'search.idleHint' : 'search.idleHint.noLink', { sources: joined });
}

export type OnOpened = (piece: Piece, fileName: string) => void;

const OPEN_ERROR_KEYS: Readonly<Record<string, string>> = {
  network: 'search.error.openOffline',
  upstream: 'search.error.openFailed',
  http_error: 'search.error.openFailed',
  'library:io': 'search.error.openSave'
};

/** A download or save failure explained in the user's language; the pages' own texts stay as they are. */
function openErrorNotice(err: unknown): SearchNotice {
  const key = OPEN_ERROR_KEYS[libraryErrorCode(err, 'song:download')];
  return key ? shownErrorText(translate(key), [messageOf(err)]) : messageOf(err);
}

export async function openSearchResult(
  item: CatalogItem,
  onOpened?: OnOpened | null
): Promise<{ openStatus: string | null; openError: SearchNotice | null }> {
  try {
    const { piece, fileName, fromCache } = await searchServices().saveCatalogItem(item);
    onOpened?.(piece, fileName);
    return { openStatus: translate(fromCache ? 'search.fromSaved' : 'search.downloaded'), openError: null };
  } catch (err) {
    return { openError: openErrorNotice(err), openStatus: null };
  }
}
