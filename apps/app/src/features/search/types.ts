import type { ShownError } from '$shared/lib/errors';
// Shapes of the search tab: catalogue hits and pages, video rows, and the outcome of a run.
export type CatalogSource = 'bitmidi' | 'archive';

export interface CatalogItem {
  id: string | number;
  title: string;
  slug: string;
  source: CatalogSource;
}

export interface CatalogPage {
  items: CatalogItem[];
  total: number | null;
  page: number;
  pageSize: number;
  hasMore: boolean;
}

export type CatalogOutcome = CatalogPage | { error: string };

/** A source that failed and its raw error text. */
export interface SourceFailure {
  source: string;
  error: string;
}

export interface MergedCatalogResults {
  items: CatalogItem[];
  totalsBySource: Partial<Record<CatalogSource, number | null>>;
  hasMore: boolean;
  failures: SourceFailure[];
}

/** A line of the results: a catalogue text, or one with the raw texts behind it. */
export type SearchNotice = string | ShownError;

export interface YoutubeResultItem {
  id: string;
  title: string;
  source: 'youtube';
  canonicalUrl: string;
  thumbnailUrl: string;
  channel?: string | null;
}

export type SearchRow = CatalogItem | YoutubeResultItem;

/** The next page to ask of each catalogue. */
export type CatalogPages = Partial<Record<CatalogSource, number>>;

export type SearchStatus = 'idle' | 'loading' | 'results' | 'empty' | 'error';

export interface VideoOptions {
  enabled: boolean;
  platformUnavailable: boolean;
}

export interface SearchProgress {
  results: SearchRow[];
  warnings: SearchNotice[];
  pending: { youtube: boolean; catalog: boolean };
  hasMore: boolean;
  pages: CatalogPages;
}

export interface SearchOutcome {
  results: SearchRow[];
  warnings: SearchNotice[];
  hasMore: boolean;
  pages: CatalogPages;
  status: Exclude<SearchStatus, 'idle' | 'loading'>;
  errorMsg: SearchNotice | null;
}

export interface LoadMoreResult {
  results: SearchRow[];
  warnings: SearchNotice[];
  hasMore: boolean;
  pages: CatalogPages;
  errorMsg?: SearchNotice;
}

export function isVideoRow(row: SearchRow): row is YoutubeResultItem {
  return row.source === 'youtube';
}

/** A row's key: its source, ":" and its id (numbers in decimal). */
export function rowKey(row: { source: string; id: string | number }): string {
  return `${row.source}:${String(row.id)}`;
}
