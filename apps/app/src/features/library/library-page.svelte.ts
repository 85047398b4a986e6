// State of the library page: the loaded list, the item action sheet and the add dialog. One
// native action at a time: while one runs (busy) rows and actions are no-ops. A delete first only
// hides the row behind an "Undo" toast; the files go when the toast has gone.
import {
  errorText,
  nativeErrorKey,
  reportError,
  shownError,
  shownErrorText,
  ShownFailure,
  type ShownError
} from '$shared/lib/errors';
import { translate } from '$shared/lib/i18n';
import {
  deleteSavedMidi,
  exportSavedMidi,
  ExportWriteError,
  listSavedMidi,
  nextTask,
  openSavedMidi,
  savedItemKey,
  splitPath,
  type OpenedSong,
  type SavedMidiItem
} from '$shared/lib/library';
import type { SavedMidiDeleteResult } from '$shared/lib/shell';
import { uniqueBy } from '$shared/lib/lists';
import { sortSavedItems } from '$shared/lib/settings';
import { fastDurationMs } from '@keyloft/ui';
import { untrack } from 'svelte';

export interface LibraryServices {
  list: () => Promise<SavedMidiItem[]>;
  open: (item: SavedMidiItem) => Promise<OpenedSong>;
  remove: (item: SavedMidiItem) => Promise<SavedMidiDeleteResult>;
  exportItem: (
    item: SavedMidiItem,
    options: { onWriting?: () => void }
  ) => Promise<{ exported: boolean; path: string | null }>;
}

export const defaultLibraryServices: LibraryServices = {
  list: listSavedMidi,
  open: openSavedMidi,
  remove: deleteSavedMidi,
  exportItem: exportSavedMidi
};

/** How long a deleted item can be brought back ("Undo") before its files are removed. */
export const UNDO_DELETE_MS = 6000;

/** Lets a closing sheet finish its animation before the tab changes. */
export function waitForTransition(): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, fastDurationMs()));
}

/** What a failure shows: its catalogue text with the raw words under Details, else its own text. */
export function failureText(failure: unknown): ShownError | string {
  if (failure instanceof ShownFailure) return failure.shown;
  return errorText(failure) || translate('library.error.parse');
}

/** An export that failed: the folder and, when the system's words are known, why; the words under Details. */
export function exportFailure(failure: unknown): ShownError {
  if (!(failure instanceof ExportWriteError)) return shownError(failure, 'library.saved.exportFailed');
  const raw = errorText(failure.failure);
  const reason = nativeErrorKey(raw);
  const text = reason
    ? translate('library.saved.exportFailedWhy', { folder: failure.folder, reason: translate(reason) })
    : translate('library.saved.exportFailedIn', { folder: failure.folder });
  return shownErrorText(text, [raw]);
}

/**
 * The saved list in the order of a sort, kept per list and sort: typing in the title field only
 * filters the kept order (the sort is stable, so filtering after it gives the same rows).
 */
export class SavedOrder {
  // A plain cache, not state: it is filled from within derived values.
  #last: { items: readonly SavedMidiItem[]; sort: string; sorted: SavedMidiItem[] } | null = null;

  sorted(items: readonly SavedMidiItem[], sort: string): SavedMidiItem[] {
    if (this.#last?.items !== items || this.#last.sort !== sort)
      this.#last = { items, sort, sorted: sortSavedItems(items, sort) };
    return this.#last.sorted;
  }
}

/** Where a reload writes the list, its loading flag and its failure. */
export interface SavedListView {
  setItems(items: SavedMidiItem[]): void;
  setLoading(loading: boolean): void;
  setError(error: ShownError | string | null): void;
}

/**
 * A view's reload: the list (answer and titles), then its order, then the rows, each step in its
 * own task so a long library never holds the page; the view shows "library.loading" meanwhile.
 */
export async function reloadSavedList(
  view: SavedListView,
  list: () => Promise<SavedMidiItem[]>,
  order: SavedOrder,
  sort: string
): Promise<void> {
  view.setLoading(true);
  view.setError(null);
  try {
    // A keyed list throws on a repeated key: each row once, the first one kept.
    const items = uniqueBy(await list(), savedItemKey);
    await nextTask();
    order.sorted(items, sort);
    await nextTask();
    view.setItems(items);
  } catch (failure) {
    view.setItems([]);
    view.setError(failureText(failure));
  } finally {
    view.setLoading(false);
  }
}

export class LibraryPageState {
  // The list is replaced whole on every reload, never edited in place: no deep proxy needed.
  #items = $state.raw<SavedMidiItem[]>([]);
  #titleQuery = $state('');
  #loading = $state(false);
  #opening = $state(false);
  #deleting = $state(false);
  #exporting = $state(false);
  #error = $state<ShownError | string | null>(null);
  #openStatus = $state<string | null>(null);
  #statusMsg = $state<string | null>(null);
  #entry = $state<SavedMidiItem | null>(null);
  #actionsOpen = $state(false);
  #addOpen = $state(false);
  #pendingDelete = $state<SavedMidiItem | null>(null);
  #hidden = $state<string[]>([]);
  #pendingTimer: ReturnType<typeof setTimeout> | undefined;
  readonly order = new SavedOrder();
  readonly #onOpened: (song: OpenedSong) => void;
  readonly #services: LibraryServices;
  readonly #listSort: () => string;
  readonly #undoMs: number;
  readonly #listView: SavedListView = {
    setItems: (items) => (this.#items = items),
    setLoading: (loading) => (this.#loading = loading),
    setError: (error) => (this.#error = error)
  };

  constructor(
    onOpened: (song: OpenedSong) => void,
    services: LibraryServices = defaultLibraryServices,
    listSort: () => string = () => 'openedAtDesc',
    undoMs: number = UNDO_DELETE_MS
  ) {
    this.#onOpened = onOpened;
    this.#services = services;
    this.#listSort = listSort;
    this.#undoMs = undoMs;
  }

  get items(): SavedMidiItem[] {
    return this.#items;
  }
  get titleQuery(): string {
    return this.#titleQuery;
  }
  get loading(): boolean {
    return this.#loading;
  }
  get opening(): boolean {
    return this.#opening;
  }
  get deleting(): boolean {
    return this.#deleting;
  }
  get exporting(): boolean {
    return this.#exporting;
  }
  get error(): ShownError | string | null {
    return this.#error;
  }
  get openStatus(): string | null {
    return this.#openStatus;
  }
  get statusMsg(): string | null {
    return this.#statusMsg;
  }
  get entry(): SavedMidiItem | null {
    return this.#entry;
  }
  get actionsOpen(): boolean {
    return this.#actionsOpen;
  }
  get addOpen(): boolean {
    return this.#addOpen;
  }
  /** The deleted item that "Undo" can still bring back, or null. */
  get pendingDelete(): SavedMidiItem | null {
    return this.#pendingDelete;
  }
  /** Keys of rows deleted but not yet gone from the disk: not shown. */
  get hidden(): string[] {
    return this.#hidden;
  }

  busy = (): boolean => this.#opening || this.#deleting || this.#exporting;

  setTitleQuery = (query: string): void => {
    this.#titleQuery = query;
  };

  // Not tracked: a reload run from an effect must not run again when the sort changes.
  reload = () => reloadSavedList(this.#listView, this.#services.list, this.order, untrack(this.#listSort));

  openActions = (item: SavedMidiItem): void => {
    if (this.busy()) return;
    this.#entry = item;
    this.#error = this.#statusMsg = this.#openStatus = null;
    this.#actionsOpen = true;
  };

  closeActions = (): void => {
    if (this.busy()) return;
    this.#actionsOpen = false;
    this.#entry = null;
  };

  openAdd = (): void => {
    if (this.busy() || this.#actionsOpen) return;
    this.#addOpen = true;
  };

  closeAdd = (): void => {
    this.#addOpen = false;
  };

  open = async (item: SavedMidiItem): Promise<void> => {
    if (this.busy()) return;
    this.#opening = true;
    this.#error = this.#statusMsg = null;
    this.#openStatus = translate('library.saved.opening');
    try {
      const song = await this.#services.open(item);
      this.#onOpened(song);
      this.#openStatus = null;
      this.#actionsOpen = false;
      this.#entry = null;
      void this.reload();
    } catch (failure) {
      this.#error = failureText(failure);
      this.#openStatus = null;
    } finally {
      this.#opening = false;
    }
  };

  /** Hides the item and shows "Undo"; its files are removed when the undo time has passed. */
  remove = (item: SavedMidiItem): void => {
    if (this.busy()) return;
    const key = savedItemKey(item);
    if (this.#hidden.includes(key)) return;
    // One item can be brought back at a time: an earlier one goes now.
    void this.commitDelete();
    this.#error = this.#statusMsg = this.#openStatus = null;
    this.#hidden = [...this.#hidden, key];
    this.#pendingDelete = item;
    this.#actionsOpen = false;
    this.#entry = null;
    this.#pendingTimer = setTimeout(() => void this.commitDelete(), this.#undoMs);
  };

  /** Brings the item deleted last back in its place; nothing was removed from the disk. */
  undoDelete = (): void => {
    const item = this.#pendingDelete;
    if (!item) return;
    clearTimeout(this.#pendingTimer);
    this.#pendingDelete = null;
    this.#hidden = this.#hidden.filter((k) => k !== savedItemKey(item));
  };

  /** Removes the files of the item waiting for its undo time, now; nothing when none waits. */
  commitDelete = async (): Promise<void> => {
    const item = this.#pendingDelete;
    if (!item) return;
    clearTimeout(this.#pendingTimer);
    this.#pendingDelete = null;
    this.#deleting = true;
    try {
      // The item as listed: a song saved again under its id since then is not removed.
      const result = await this.#services.remove(item);
      if (!(Number(result?.removedFiles) > 0) && result?.replaced !== true) {
        // Nothing was on disk to remove: say so, and let the list show what the disk holds.
        reportError('library:delete');
        this.#error = translate('library.saved.deleteFailed');
      }
    } catch {
      this.#error = translate('library.saved.deleteFailed');
    } finally {
      this.#deleting = false;
    }
    const failed = this.#error;
    await this.reload();
    this.#error ??= failed;
    this.#hidden = this.#hidden.filter((k) => k !== savedItemKey(item));
  };

  exportItem = async (item: SavedMidiItem): Promise<void> => {
    if (this.busy()) return;
    this.#exporting = true;
    this.#error = this.#statusMsg = this.#openStatus = null;
    try {
      const r = await this.#services.exportItem(item, {
        onWriting: () => {
          this.#statusMsg = translate('library.saved.exporting');
        }
      });
      this.#statusMsg = r.path === null ? null : translate('library.saved.exportedTo', splitPath(r.path));
    } catch (failure) {
      this.#error = exportFailure(failure);
      this.#statusMsg = null;
    } finally {
      this.#exporting = false;
    }
  };

  /** The loaded items less those deleted and not yet gone. */
  shown = (items: SavedMidiItem[]): SavedMidiItem[] =>
    this.#hidden.length === 0 ? items : items.filter((i) => !this.#hidden.includes(savedItemKey(i)));
}

/** The empty-library text, naming video import only while it is switched on. */
export function libraryEmptyKey(youtubeEnabled: boolean): string {
  return youtubeEnabled ? 'library.saved.empty' : 'library.saved.empty.lite';
}
