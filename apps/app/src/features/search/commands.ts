// Typed page calls of the native catalogue searches. Outside the shell they reject with the
// bridge's "not available" error, which the catalogue functions report and show like any other.
import { invokeCommand } from '$shared/lib/shell';
import type { ArchiveSearchResponse, BitmidiSearchResponse } from '$shared/lib/shell';

export function nativeArchiveSearch(q: string, page: number, rows: number): Promise<ArchiveSearchResponse> {
  return invokeCommand('archive_search', { q, page, rows });
}

export function nativeBitmidiSearch(q: string, page: number, pageSize: number): Promise<BitmidiSearchResponse> {
  return invokeCommand('bitmidi_search', { q, page, pageSize });
}
