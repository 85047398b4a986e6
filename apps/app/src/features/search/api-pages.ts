// Catalogue pages from the backend's search answers. Loaded on first use of the backend path,
// together with the backend client.
import { searchArchive, searchBitmidi, type ApiSearchResponse } from '$shared/lib/backend';
import type { CatalogItem, CatalogPage, CatalogSource } from './types';

export { searchArchive, searchBitmidi };

function apiPage(
  answer: ApiSearchResponse,
  source: CatalogSource,
  page: number,
  pageSize: number,
  slugOf: (hit: ApiSearchResponse['results'][number]) => string
): CatalogPage {
  const hits = Array.isArray(answer?.results) ? answer.results : [];
  const items: CatalogItem[] = hits
    .filter((hit) => hit && hit.source === source)
    .map((hit) => ({ id: hit.id, title: hit.title, slug: slugOf(hit), source }));
  const total = typeof answer?.total === 'number' ? answer.total : null;
  const hasMore =
    typeof answer?.hasMore === 'boolean'
      ? answer.hasMore
      : total !== null
        ? (page + 1) * pageSize < total
        : items.length >= pageSize;
  return { items, total, page: answer?.page || page, pageSize: answer?.pageSize || pageSize, hasMore };
}

export function apiSearchToBitmidiPage(answer: ApiSearchResponse, page: number, pageSize: number): CatalogPage {
  return apiPage(answer, 'bitmidi', page, pageSize, (hit) => (typeof hit.meta?.slug === 'string' ? hit.meta.slug : ''));
}

export function apiSearchToArchivePage(answer: ApiSearchResponse, page: number, pageSize: number): CatalogPage {
  return apiPage(answer, 'archive', page, pageSize, (hit) => hit.id);
}
