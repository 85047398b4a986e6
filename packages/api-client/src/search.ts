// Catalogue search through the backend.
import { configuredApiBase } from './base';
import { apiErrorParts, reportApiErrorCode, SearchApiError } from './errors';
import { fetchWithDeadline, readJson } from './http';

/** A stalled backend must not leave a search pending for ever. */
export const SEARCH_FETCH_TIMEOUT_MS = 20000;

export interface ApiSearchItem {
  id: string;
  title: string;
  source: 'bitmidi' | 'archive';
  meta: Record<string, unknown> & { slug?: string };
}

export interface ApiSearchResponse {
  results: ApiSearchItem[];
  total?: number;
  hasMore?: boolean;
  page: number;
  pageSize: number;
}

export async function searchApiGet(
  path: string,
  query: string,
  params: Record<string, string | number> = {},
  options: { timeoutMs?: number } = {}
): Promise<ApiSearchResponse> {
  const search = new URLSearchParams();
  search.set('q', query);
  for (const [k, v] of Object.entries(params)) search.set(k, String(v));
  const url = `${configuredApiBase()}${path}?${search.toString()}`;
  let exchange;
  try {
    exchange = await fetchWithDeadline(url, { method: 'GET' }, options.timeoutMs ?? SEARCH_FETCH_TIMEOUT_MS, readJson);
  } catch (err) {
    reportApiErrorCode('network');
    throw err;
  }
  const { res, body, bodyOk } = exchange;
  if (!bodyOk) {
    reportApiErrorCode('invalid_json');
    throw new SearchApiError(res.status, 'invalid_json', `HTTP ${res.status}`);
  }
  if (!res.ok) {
    const { code, message } = apiErrorParts(body);
    const c = code ?? 'http_error';
    reportApiErrorCode(c);
    throw new SearchApiError(res.status, c, message ?? `HTTP ${res.status}`);
  }
  return body as ApiSearchResponse;
}

export function searchBitmidi(query: string, page = 0, options?: { timeoutMs?: number }): Promise<ApiSearchResponse> {
  return searchApiGet('/v1/search/bitmidi', query, { page }, options);
}

export function searchArchive(query: string, page = 0, options?: { timeoutMs?: number }): Promise<ApiSearchResponse> {
  return searchApiGet('/v1/search/archive', query, { page }, options);
}
