// State of the pick sheet of learn "midi": its own list, filter and sort (they start afresh each
// time the sheet opens), and one open at a time: while one runs (opening) rows are no-ops.
import { untrack } from 'svelte';
import type { ShownError } from '$shared/lib/errors';
import { translate } from '$shared/lib/i18n';
import type { OpenedSong, SavedMidiItem } from '$shared/lib/library';
import { filterSavedItems, type LibraryListSort, type LibraryListSource } from '$shared/lib/settings';
import {
  defaultLibraryServices,
  failureText,
  reloadSavedList,
  SavedOrder,
  type LibraryServices,
  type SavedListView
} from './library-page.svelte';

export class LibraryPick {
  /** Replaced whole on every reload, never edited in place: no deep proxy needed. */
  #items = $state.raw<SavedMidiItem[]>([]);
  #titleQuery = $state('');
  #source = $state<LibraryListSource>('all');
  #sort = $state<LibraryListSort>('openedAtDesc');
  #loading = $state(false);
  #opening = $state(false);
  #addOpen = $state(false);
  #error = $state<ShownError | string | null>(null);
  #openStatus = $state<string | null>(null);
  readonly #order = new SavedOrder();
  readonly #visible = $derived(
    filterSavedItems(this.#order.sorted(this.#items, this.#sort), { query: this.#titleQuery, source: this.#source })
  );
  readonly #onOpened: (song: OpenedSong) => void;
  readonly #services: LibraryServices;
  readonly #listView: SavedListView = {
    setItems: (items) => (this.#items = items),
    setLoading: (loading) => (this.#loading = loading),
    setError: (error) => (this.#error = error)
  };

  constructor(onOpened: (song: OpenedSong) => void, services: LibraryServices = defaultLibraryServices) {
    this.#onOpened = onOpened;
    this.#services = services;
  }

  get items(): SavedMidiItem[] {
    return this.#items;
  }
  get titleQuery(): string {
    return this.#titleQuery;
  }
  get source(): LibraryListSource {
    return this.#source;
  }
  get sort(): LibraryListSort {
    return this.#sort;
  }
  get loading(): boolean {
    return this.#loading;
  }
  get opening(): boolean {
    return this.#opening;
  }
  get addOpen(): boolean {
    return this.#addOpen;
  }
  get error(): ShownError | string | null {
    return this.#error;
  }
  get openStatus(): string | null {
    return this.#openStatus;
  }
  get visible(): SavedMidiItem[] {
    return this.#visible;
  }

  setTitleQuery = (query: string): void => {
    this.#titleQuery = query;
  };
  setSource = (source: LibraryListSource): void => {
    this.#source = source;
  };
  setSort = (sort: LibraryListSort): void => {
    this.#sort = sort;
  };
  setAddOpen = (open: boolean): void => {
    this.#addOpen = open;
  };

  // Not tracked: a reload run from an effect must not run again when the sort changes.
  reload = () =>
    reloadSavedList(
      this.#listView,
      this.#services.list,
      this.#order,
      untrack(() => this.#sort)
    );

  clearFilter = (): void => {
    this.#titleQuery = '';
    this.#source = 'all';
  };

  /** Opens the tapped item at once; the list is not reloaded. */
  open = async (item: SavedMidiItem): Promise<void> => {
    if (this.#opening) return;
    this.#opening = true;
    this.#error = null;
    this.#openStatus = translate('library.saved.opening');
    try {
      const song = await this.#services.open(item);
      this.#openStatus = null;
      this.#onOpened(song);
    } catch (failure) {
      this.#error = failureText(failure);
      this.#openStatus = null;
    } finally {
      this.#opening = false;
    }
  };
}
