// What the search feature uses of the library and video import modules, handed in once by the
// app: saving a catalogue hit, the video search, the video link rules and the engine of the
// running video import. Until the app hands
// them in, opening a hit fails with a clear text and no link counts as a video link.
import type { AmtEngineId } from '$shared/lib/amt';
import type { Piece } from '$shared/lib/music';
import type { YoutubeUrlParse } from '$shared/lib/youtube';
import type { CatalogItem } from './types';

export interface SavedCatalogSong {
  piece: Piece;
  fileName: string;
  fromCache: boolean;
}

export type { YoutubeUrlParse } from '$shared/lib/youtube';

export interface YoutubeSearchHitLike {
  videoId: string;
  title: string;
  channel?: string | null;
}

export interface SearchServices {
  saveCatalogItem: (item: CatalogItem) => Promise<SavedCatalogSong>;
  searchYoutube: (query: string) => Promise<{ results: YoutubeSearchHitLike[] }>;
  parseYoutubeUrl: (text: string) => YoutubeUrlParse;
  youtubeErrorReason: (message: string) => string | null;
  youtubeErrorMessage: (message: string) => string;
  setYoutubeJobEngine: (id: AmtEngineId) => void;
}

const UNWIRED = 'Not available in this build';

const defaults: SearchServices = {
  saveCatalogItem: () => Promise.reject(new Error(UNWIRED)),
  searchYoutube: () => Promise.reject(new Error(UNWIRED)),
  parseYoutubeUrl: () => ({ ok: false, reason: 'invalid' }),
  youtubeErrorReason: () => null,
  youtubeErrorMessage: (message) => message,
  setYoutubeJobEngine: () => {}
};

let current: SearchServices = { ...defaults };

export function configureSearchServices(services: Partial<SearchServices>): void {
  current = { ...current, ...services };
}

export function resetSearchServices(): void {
  current = { ...defaults };
}

export function searchServices(): SearchServices {
  return current;
}
