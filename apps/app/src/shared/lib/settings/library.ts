// Rules beside the settings record: the saved-library list, the search sources, the engine.
import { serverAmtEngineId, type AmtEngineId } from './amt-engine-ids';
import {
  LIBRARY_LIST_SORTS,
  LIBRARY_LIST_SOURCES,
  type LibraryListSort,
  type LibraryListSource,
  type SearchSource
} from './record';

export interface SavedItemLike {
  source: string;
  title: string;
  openedAt: number;
}

export function librarySourceOptions(youtubeEnabled = true): LibraryListSource[] {
  return LIBRARY_LIST_SOURCES.filter((s) => youtubeEnabled || s !== 'youtube');
}

export function isLibraryListSort(value: unknown): value is LibraryListSort {
  return typeof value === 'string' && (LIBRARY_LIST_SORTS as readonly string[]).includes(value);
}

export function isLibraryListSource(value: unknown): value is LibraryListSource {
  return typeof value === 'string' && (LIBRARY_LIST_SOURCES as readonly string[]).includes(value);
}

export function effectiveLibraryListSource(source: LibraryListSource, youtubeEnabled: boolean): LibraryListSource {
  return source === 'youtube' && !youtubeEnabled ? 'all' : source;
}

export function filterSavedItems<T extends SavedItemLike>(
  items: readonly T[],
  { source, query }: { source: string; query: string }
): T[] {
  const q = (query ?? '').trim().toLocaleLowerCase();
  return items.filter(
    (item) =>
      (source === 'all' || item.source === source) &&
      (q === '' ||
        String(item.title ?? '')
          .toLocaleLowerCase()
          .includes(q))
  );
}

// Built on first use and kept: localeCompare builds one per call, a new one costs a locale lookup.
let titleCollator: Intl.Collator | null = null;

export function sortSavedItems<T extends SavedItemLike>(items: readonly T[], sort: string): T[] {
  const collator = (titleCollator ??= new Intl.Collator());
  const byTitle = (a: T, b: T) => collator.compare(String(a.title ?? ''), String(b.title ?? ''));
  const newest = (a: T, b: T) => (b.openedAt ?? 0) - (a.openedAt ?? 0);
  const out = [...items];
  if (sort === 'titleAsc') out.sort((a, b) => byTitle(a, b) || newest(a, b));
  else if (sort === 'titleDesc') out.sort((a, b) => byTitle(b, a) || newest(a, b));
  else out.sort((a, b) => newest(a, b) || byTitle(a, b));
  return out;
}

export function filterAndSortSavedItems<T extends SavedItemLike>(
  items: readonly T[],
  { source, query, sort }: { source: string; query: string; sort: string }
): T[] {
  return sortSavedItems(filterSavedItems(items, { source, query }), sort);
}

export function enabledSearchSources(sources: readonly SearchSource[], youtubeEnabled: boolean): SearchSource[] {
  return sources.filter((s) => s === 'bitmidi' || s === 'archive' || (s === 'youtube' && youtubeEnabled));
}

export function canDisableSearchSource(
  sources: readonly SearchSource[],
  source: SearchSource,
  youtubeEnabled: boolean
): boolean {
  if (!sources.includes(source)) return false;
  return (
    enabledSearchSources(
      sources.filter((s) => s !== source),
      youtubeEnabled
    ).length > 0
  );
}

export function effectiveAmtEngine(engine: AmtEngineId, serverConvert: boolean): AmtEngineId {
  return serverConvert ? serverAmtEngineId(engine) : engine;
}
