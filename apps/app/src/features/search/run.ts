// A search run: the catalogues and the video search side by side, with progress as each side
// settles; paging the catalogues without repeating rows; the typed text's kind; the idle hint;
// opening a catalogue hit. Single page thread; stale answers are dropped by the caller.
import { SearchApiError } from '$shared/lib/backend';
import { debugLog, withErrorDetail } from '$shared/lib/debug';
import { reportError } from '$shared/lib/errors';
import { translate } from '$shared/lib/i18n';
import { uniqueBy } from '$shared/lib/lists';
import type { Piece } from '$shared/lib/music';
import { catalogSourcesOf, messageOf, searchCatalogs } from './catalog';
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
  type SearchRow,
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

function unavailableFirst(video: VideoOptions, rest: string[]): string[] {
  return video.platformUnavailable ? [translate('search.youtube.searchUnavailable'), ...rest] : rest;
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
  const cat = {
    items: [] as CatalogItem[],
    warnings: [] as string[],
    hasMore: false,
    error: null as string | null,
    failed: false,
    pending: sources.length > 0
  };
  const vid = { items: [] as YoutubeResultItem[], error: null as string | null, failed: false, pending: video.enabled };

  const warnings = () => unavailableFirst(video, [...cat.warnings, ...(vid.error ? [vid.error] : [])]);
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
          cat.warnings = partial.warnings;
          cat.hasMore = partial.hasMore;
          report();
        }
      });
      cat.items = merged.items;
      cat.warnings = merged.warnings;
      cat.hasMore = merged.hasMore;
    } catch (err) {
      cat.failed = true;
      debugLog('search-catalog', err);
      cat.error = withErrorDetail(messageOf(err), err);
      cat.items = [];
      cat.warnings = [];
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
      vid.error = withErrorDetail(services.youtubeErrorMessage(message), err);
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
  cat: { items: CatalogItem[]; hasMore: boolean; error: string | null; failed: boolean },
  vid: { items: YoutubeResultItem[]; error: string | null; failed: boolean },
  warnings: string[]
): SearchOutcome {
  const pages = allAt(sources, 1);
  const results = mergeRows(vid.items, cat.items);
  if (results.length > 0) {
    return { results, warnings, hasMore: cat.hasMore, pages, status: 'results', errorMsg: null };
  }
  const catalogueSideFailed = sources.length === 0 || cat.failed;
  const videoSideFailed = !video.enabled || vid.failed;
  if (catalogueSideFailed && videoSideFailed) {
    const errorMsg = cat.error ?? vid.error ?? translate('search.noResults');
    return { results, warnings, hasMore: false, pages, status: 'error', errorMsg };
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
      warnings: unavailableFirst(video, merged.warnings),
      hasMore: merged.hasMore,
      pages: next
    };
  } catch (err) {
    debugLog('search-loadMore', err);
    return {
      results: [...results],
      warnings: [],
      hasMore: false,
      pages,
      errorMsg: withErrorDetail(messageOf(err), err)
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

export async function openSearchResult(
  item: CatalogItem,
  onOpened?: OnOpened | null
): Promise<{ openStatus: string | null; openError: string | null }> {
  try {
    const { piece, fileName, fromCache } = await searchServices().saveCatalogItem(item);
    onOpened?.(piece, fileName);
    return { openStatus: translate(fromCache ? 'search.fromSaved' : 'search.downloaded'), openError: null };
  } catch (err) {
    return { openError: messageOf(err), openStatus: null };
  }
}
