// The catalogue searches: one page of BitMidi or the Internet Archive, through the native
// commands or the backend (by the flag "search.catalog_backend"), and both merged into one list.
// Everything runs on the page thread; nothing here cancels a request, callers drop stale answers.
import { reportError, searchErrorCode, errorText } from '$shared/lib/errors';
import { catalogSearchViaApi } from '$shared/lib/flags';
import { translate } from '$shared/lib/i18n';
import { nativeArchiveSearch, nativeBitmidiSearch } from './commands';
import { catalogSourceLabel } from './labels';
import type {
  CatalogItem,
  CatalogOutcome,
  CatalogPage,
  CatalogPages,
  CatalogSource,
  MergedCatalogResults,
  SourceFailure
} from './types';

export const ARCHIVE_PAGE_ROWS = 50;
export const BITMIDI_PAGE_SIZE = 50;
export const CATALOG_SOURCES: readonly CatalogSource[] = ['bitmidi', 'archive'];

const loadApi = () => import('./api-pages');

function emptyQueryError(): Error {
  return new Error(translate('search.error.emptyQuery'));
}

const num = (v: unknown): number | null => (typeof v === 'number' && Number.isFinite(v) ? v : null);

async function nativeCall<T>(call: () => Promise<T>): Promise<T> {
  try {
    return await call();
  } catch (err) {
    reportError(searchErrorCode(err));
    throw err;
  }
}

export async function searchArchiveCatalog(
  query: string,
  { page = 0, rows = ARCHIVE_PAGE_ROWS }: { page?: number; rows?: number } = {}
): Promise<CatalogPage> {
  const q = (query ?? '').trim();
  if (q === '') throw emptyQueryError();
  if (catalogSearchViaApi()) {
    const api = await loadApi();
    return api.apiSearchToArchivePage(await api.searchArchive(q, page), page, rows);
  }
  const answer = await nativeCall(() => nativeArchiveSearch(q, page, rows));
  const items = parseArchiveDocs(answer?.docs ?? []);
  const total = num(answer?.numFound);
  const hasMore = total !== null ? (page + 1) * rows < total : items.length >= rows;
  return { items, total, page: answer?.page || page, pageSize: answer?.rows || rows, hasMore };
}

export async function searchBitmidiCatalog(
  query: string,
  { page = 0, pageSize = BITMIDI_PAGE_SIZE }: { page?: number; pageSize?: number } = {}
): Promise<CatalogPage> {
  const q = (query ?? '').trim();
  if (q === '') throw emptyQueryError();
  if (catalogSearchViaApi()) {
    const api = await loadApi();
    return api.apiSearchToBitmidiPage(await api.searchBitmidi(q, page), page, pageSize);
  }
  const answer = await nativeCall(() => nativeBitmidiSearch(q, page, pageSize));
  const items = parseBitmidiHits(answer?.results ?? []);
  const total = num(answer?.total);
  const pageTotal = num(answer?.pageTotal);
  const hasMore =
    pageTotal !== null
      ? page + 1 < pageTotal
      : total !== null
        ? (page + 1) * pageSize < total
        : items.length >= pageSize;
  return { items, total, page: answer?.page || page, pageSize: answer?.pageSize || pageSize, hasMore };
}

function listOf(value: unknown, inner: string): unknown[] {
  if (Array.isArray(value)) return value;
  const nested = value && typeof value === 'object' ? (value as Record<string, unknown>)[inner] : undefined;
  return Array.isArray(nested) ? nested : [];
}

export function parseArchiveDocs(docs: unknown): CatalogItem[] {
  const out: CatalogItem[] = [];
  for (const doc of listOf(docs, 'docs')) {
    if (!doc || typeof doc !== 'object') continue;
    const d = doc as Record<string, unknown>;
    const id = d.identifier;
    if (typeof id !== 'string' || id === '') continue;
    const title =
      typeof d.title === 'string'
        ? d.title
        : Array.isArray(d.title) && typeof d.title[0] === 'string'
          ? d.title[0]
          : id;
    out.push({ id, title, slug: id, source: 'archive' });
  }
  return out;
}

export function parseBitmidiHits(results: unknown): CatalogItem[] {
  const out: CatalogItem[] = [];
  for (const hit of listOf(results, 'results')) {
    if (!hit || typeof hit !== 'object') continue;
    const h = hit as Record<string, unknown>;
    const id = h.id;
    const title = typeof h.name === 'string' ? h.name : typeof h.title === 'string' ? h.title : '';
    if (title === '' || (typeof id !== 'string' && typeof id !== 'number')) continue;
    out.push({ id, title, slug: typeof h.slug === 'string' ? h.slug : '', source: 'bitmidi' });
  }
  return out;
}

/** Every asked catalogue failed; the failures, in the catalogues' order, are for the one line that names them. */
export class CatalogSearchError extends Error {
  constructor(readonly failures: SourceFailure[]) {
    super(failures.map((f) => `${catalogSourceLabel(f.source)}: ${f.error}`).join('\n'));
    this.name = 'CatalogSearchError';
  }
}

export function mergeCatalogPages(outcomes: Partial<Record<CatalogSource, CatalogOutcome>>): MergedCatalogResults {
  const merged: MergedCatalogResults = { items: [], totalsBySource: {}, hasMore: false, failures: [] };
  for (const source of CATALOG_SOURCES) {
    const outcome = outcomes[source];
    if (!outcome) continue;
    if ('error' in outcome) {
      merged.failures.push({ source, error: outcome.error });
      continue;
    }
    merged.items.push(...outcome.items);
    merged.totalsBySource[source] = outcome.total;
    if (outcome.hasMore) merged.hasMore = true;
  }
  return merged;
}

/** The catalogue sources of a sources list, in the list's order. */
export function catalogSourcesOf(sources: readonly string[]): CatalogSource[] {
  return sources.filter((s): s is CatalogSource => s === 'bitmidi' || s === 'archive');
}

function messageOf(err: unknown): string {
  return err instanceof Error ? err.message : typeof err === 'string' ? err : errorText(err) || String(err);
}

export async function searchCatalogs(
  query: string,
  {
    sources,
    pages = {},
    onProgress
  }: { sources: readonly string[]; pages?: CatalogPages; onProgress?: (merged: MergedCatalogResults) => void }
): Promise<MergedCatalogResults> {
  const q = (query ?? '').trim();
  if (q === '') {
    reportError('bad_request');
    throw emptyQueryError();
  }
  const kept = catalogSourcesOf(sources);
  if (kept.length === 0) {
    reportError('search:no_sources');
    throw new Error(translate('search.error.noSources'));
  }
  const outcomes: Partial<Record<CatalogSource, CatalogOutcome>> = {};
  await Promise.all(
    kept.map(async (source) => {
      const page = pages[source] ?? 0;
      try {
        outcomes[source] =
          source === 'bitmidi' ? await searchBitmidiCatalog(q, { page }) : await searchArchiveCatalog(q, { page });
      } catch (err) {
        outcomes[source] = { error: messageOf(err) };
      }
      onProgress?.(mergeCatalogPages(outcomes));
    })
  );
  const merged = mergeCatalogPages(outcomes);
  if (merged.items.length === 0 && merged.failures.length === kept.length) {
    throw new CatalogSearchError(merged.failures);
  }
  return merged;
}

export { messageOf };
