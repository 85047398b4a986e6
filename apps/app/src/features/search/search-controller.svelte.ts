// State of the search tab: typing turns into runs after a pause (or at once on Enter), only the
// newest run may write (a generation counter), a pasted video link shows as one row without a
// request, "Load more" pages the catalogues, and opening a hit hands the piece to the host.
// Page thread only; older requests are never cancelled, their answers are dropped.
import { tick } from 'svelte';
import { flagValueLive } from '$shared/lib/flags';
import { translate } from '$shared/lib/i18n';
import { catalogSourcesOf } from './catalog';
import {
  SEARCH_DEBOUNCE_MS,
  classifySearchInput,
  loadMoreCatalog,
  openSearchResult,
  runSearch,
  searchIdleHint,
  youtubeThumbnailUrl,
  type OnOpened
} from './run';
import type {
  CatalogItem,
  CatalogPages,
  SearchNotice,
  SearchRow,
  SearchStatus,
  VideoOptions,
  YoutubeResultItem
} from './types';

export const SEARCH_INPUT_ID = 'search-q';

export interface SearchHost {
  getSources: () => readonly string[];
  getSelected: () => CatalogItem | null;
  setSelected: (item: CatalogItem | null) => void;
  getOnOpened: () => OnOpened | null | undefined;
  getYoutubeMidiAvailable: () => boolean;
}

export function createSearchController(host: SearchHost) {
  const s = $state({
    query: '',
    status: 'idle' as SearchStatus,
    loadingMore: false,
    opening: false,
    errorMsg: null as SearchNotice | null,
    openError: null as SearchNotice | null,
    warnings: [] as SearchNotice[],
    results: [] as SearchRow[],
    lastQuery: '',
    pages: {} as CatalogPages,
    hasMore: false,
    stillSearching: false,
    openStatus: null as string | null,
    convertOpen: false,
    convertUrl: ''
  });
  let timer: ReturnType<typeof setTimeout> | null = null;
  let generation = 0;

  const videoFlagOn = () => flagValueLive('youtube.enabled') === true;
  const videoSearchPossible = () => videoFlagOn() && host.getYoutubeMidiAvailable();
  function videoOptions(): VideoOptions {
    const flagOn = videoFlagOn();
    const available = host.getYoutubeMidiAvailable();
    return {
      enabled: flagOn && available && host.getSources().includes('youtube'),
      platformUnavailable: flagOn && !available
    };
  }
  const idleHint = $derived(searchIdleHint(host.getSources(), videoSearchPossible()));

  function clearOpen() {
    host.setSelected(null);
    s.openError = null;
    s.openStatus = null;
  }

  function reset() {
    generation += 1;
    s.status = 'idle';
    s.errorMsg = null;
    s.warnings = [];
    s.results = [];
    s.hasMore = false;
    s.stillSearching = false;
    s.lastQuery = '';
    s.pages = {};
    clearOpen();
  }

  function showPastedVideo(videoId: string, canonicalUrl: string) {
    generation += 1;
    const row: YoutubeResultItem = {
      id: videoId,
      title: translate('search.youtube.resultTitle', { id: videoId }),
      source: 'youtube',
      canonicalUrl,
      thumbnailUrl: youtubeThumbnailUrl(videoId)
    };
    s.results = [row];
    s.warnings = [];
    s.hasMore = false;
    s.stillSearching = false;
    s.lastQuery = '';
    s.pages = {};
    s.errorMsg = null;
    clearOpen();
    s.status = 'results';
  }

  async function run(q: string) {
    const mine = ++generation;
    s.status = 'loading';
    s.errorMsg = null;
    s.warnings = [];
    s.results = [];
    s.lastQuery = q;
    clearOpen();
    s.hasMore = false;
    s.stillSearching = true;
    s.pages = {};
    const outcome = await runSearch(q, catalogSourcesOf(host.getSources()), videoOptions(), {
      onProgress: (p) => {
        if (mine !== generation) return;
        s.results = p.results;
        s.warnings = p.warnings;
        s.hasMore = p.hasMore;
        s.pages = p.pages;
        s.stillSearching = p.pending.youtube || p.pending.catalog;
        if (p.results.length > 0) s.status = 'results';
      }
    });
    if (mine !== generation) return;
    s.results = outcome.results;
    s.warnings = outcome.warnings;
    s.hasMore = outcome.hasMore;
    s.pages = outcome.pages;
    s.status = outcome.status;
    s.errorMsg = outcome.errorMsg;
    s.stillSearching = false;
  }

  function apply(text: string): Promise<void> {
    const c = classifySearchInput(text);
    const kind = c.kind === 'youtube' && !videoFlagOn() ? 'text' : c.kind;
    if (kind === 'idle') {
      reset();
      return Promise.resolve();
    }
    if (kind === 'youtube' && c.kind === 'youtube') {
      showPastedVideo(c.videoId, c.canonicalUrl);
      return Promise.resolve();
    }
    const q = c.kind === 'text' ? c.q : text.trim();
    if (q === '') {
      reset();
      return Promise.resolve();
    }
    return run(q);
  }

  function clearDebounce() {
    if (timer !== null) clearTimeout(timer);
    timer = null;
  }

  function scheduleApply() {
    clearDebounce();
    timer = setTimeout(() => {
      timer = null;
      void apply(s.query);
    }, SEARCH_DEBOUNCE_MS);
  }

  function onSubmit(event?: Event): Promise<void> {
    event?.preventDefault();
    clearDebounce();
    return apply(s.query);
  }

  async function clearQuery() {
    clearDebounce();
    s.query = '';
    reset();
    await tick();
    if (typeof document !== 'undefined') document.getElementById(SEARCH_INPUT_ID)?.focus();
  }

  async function loadMore() {
    if (!s.hasMore || s.loadingMore || s.stillSearching || s.lastQuery === '') return;
    const mine = generation;
    s.loadingMore = true;
    s.errorMsg = null;
    try {
      const r = await loadMoreCatalog(
        s.lastQuery,
        catalogSourcesOf(host.getSources()),
        s.pages,
        s.results,
        videoOptions()
      );
      if (mine !== generation) return;
      if (r.errorMsg) {
        s.errorMsg = r.errorMsg;
        return;
      }
      s.results = r.results;
      s.warnings = r.warnings;
      s.hasMore = r.hasMore;
      s.pages = r.pages;
    } finally {
      s.loadingMore = false;
    }
  }

  function selectItem(row: CatalogItem) {
    host.setSelected(row);
    s.openError = null;
    s.openStatus = null;
  }

  function onYoutubeSelect(row: YoutubeResultItem) {
    s.convertUrl = row.canonicalUrl;
    s.convertOpen = true;
  }

  function closeConvert() {
    s.convertOpen = false;
  }

  async function openSelected() {
    const item = host.getSelected();
    if (!item || s.opening) return;
    s.opening = true;
    s.openError = null;
    s.openStatus = translate('search.downloading');
    try {
      const r = await openSearchResult(item, host.getOnOpened());
      s.openError = r.openError;
      s.openStatus = r.openStatus;
    } finally {
      s.opening = false;
    }
  }

  return {
    get query() {
      return s.query;
    },
    set query(v: string) {
      s.query = v;
    },
    get status() {
      return s.status;
    },
    get loadingMore() {
      return s.loadingMore;
    },
    get opening() {
      return s.opening;
    },
    get errorMsg() {
      return s.errorMsg;
    },
    get openError() {
      return s.openError;
    },
    get warnings() {
      return s.warnings;
    },
    get results() {
      return s.results;
    },
    get hasMore() {
      return s.hasMore;
    },
    get stillSearching() {
      return s.stillSearching;
    },
    get openStatus() {
      return s.openStatus;
    },
    get convertOpen() {
      return s.convertOpen;
    },
    get convertUrl() {
      return s.convertUrl;
    },
    get idleHint() {
      return idleHint;
    },
    clearDebounce,
    scheduleApply,
    onSubmit,
    clearQuery,
    selectItem,
    onYoutubeSelect,
    closeConvert,
    loadMore,
    openSelected
  };
}

export type SearchController = ReturnType<typeof createSearchController>;
