// Test fixture: what the root page needs of a jsdom window before it mounts (no stored settings,
// a quiet colour-scheme query, the demo piece served, animations finished at once).
import { readFileSync } from 'node:fs';
import { vi } from 'vitest';
import { finishAnimationsAtOnce } from '$features/search/test-support/search-shell';

// Vitest runs in the app's folder.
export const DEMO = readFileSync('static/fixtures/simple.mid');

export function prepareRootWindow(): void {
  finishAnimationsAtOnce();
  localStorage.clear();
  window.matchMedia ??= ((query: string) => ({
    matches: false,
    media: query,
    addEventListener() {},
    removeEventListener() {},
    addListener() {},
    removeListener() {}
  })) as unknown as typeof window.matchMedia;
  vi.stubGlobal(
    'fetch',
    vi.fn(async () => new Response(DEMO))
  );
}
