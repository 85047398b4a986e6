// The search tab: catalogue and video search runs, the panel and its rows, the video convert
// dialog, and the search section of the settings.
export { default as SearchPanel } from './SearchPanel.svelte';
export { default as SearchResultsList } from './SearchResultsList.svelte';
export { default as YoutubeConvertDialog } from './YoutubeConvertDialog.svelte';
export { default as SearchSettingsSection } from './SearchSettingsSection.svelte';
export {
  createSearchController,
  SEARCH_INPUT_ID,
  type SearchController,
  type SearchHost
} from './search-controller.svelte';
export {
  SEARCH_DEBOUNCE_MS,
  classifySearchInput,
  finishSearch,
  loadMoreCatalog,
  openSearchResult,
  runSearch,
  searchIdleHint,
  youtubeSearchHitToItem,
  youtubeThumbnailUrl,
  youtubeWatchUrl,
  type OnOpened,
  type SearchInputKind
} from './run';
export {
  ARCHIVE_PAGE_ROWS,
  BITMIDI_PAGE_SIZE,
  mergeCatalogPages,
  parseArchiveDocs,
  parseBitmidiHits,
  searchArchiveCatalog,
  searchBitmidiCatalog,
  searchCatalogs
} from './catalog';
export { catalogSourceLabel, searchSourceLabel } from './labels';
export {
  configureSearchServices,
  type SavedCatalogSong,
  type SearchServices,
  type YoutubeSearchHitLike,
  type YoutubeUrlParse
} from './services';
export {
  isVideoRow,
  rowKey,
  type CatalogItem,
  type CatalogOutcome,
  type CatalogPage,
  type CatalogPages,
  type CatalogSource,
  type LoadMoreResult,
  type MergedCatalogResults,
  type SearchOutcome,
  type SearchProgress,
  type SearchRow,
  type SearchStatus,
  type VideoOptions,
  type YoutubeResultItem
} from './types';
export {
  chooseEngine,
  defaultSearchSettingsDeps,
  formatCacheSize,
  formatEngineSize,
  toggleSearchSource,
  type EngineEntry,
  type SearchSettingsDeps
} from './search-settings.svelte';
