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
export function createSavedOrder() {
  let last: { items: readonly SavedMidiItem[]; sort: string; sorted: SavedMidiItem[] } | null = null;
  return (items: readonly SavedMidiItem[], sort: string): SavedMidiItem[] => {
    if (last?.items !== items || last.sort !== sort) last = { items, sort, sorted: sortSavedItems(items, sort) };
    return last.sorted;
  };
}

export type SavedOrder = ReturnType<typeof createSavedOrder>;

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
    order(items, sort);
    await nextTask();
    view.setItems(items);
  } catch (failure) {
    view.setItems([]);
    view.setError(failureText(failure));
  } finally {
    view.setLoading(false);
  }
}

export function createLibraryPage(
  onOpened: (song: OpenedSong) => void,
  services: LibraryServices = defaultLibraryServices,
  listSort: () => string = () => 'openedAtDesc',
  undoMs: number = UNDO_DELETE_MS
) {
  // The list is replaced whole on every reload, never edited in place: no deep proxy needed.
  let items = $state.raw<SavedMidiItem[]>([]);
  const order = createSavedOrder();
  const s = $state({
    get items() {
      return items;
    },
    set items(next: SavedMidiItem[]) {
      items = next;
    },
    titleQuery: '',
    loading: false,
    opening: false,
    deleting: false,
    exporting: false,
    error: null as ShownError | string | null,
    openStatus: null as string | null,
    statusMsg: null as string | null,
    entry: null as SavedMidiItem | null,
    actionsOpen: false,
    addOpen: false,
    /** The deleted item that "Undo" can still bring back, or null. */
    pendingDelete: null as SavedMidiItem | null,
    /** Keys of rows deleted but not yet gone from the disk: not shown. */
    hidden: [] as string[]
  });
  let pendingTimer: ReturnType<typeof setTimeout> | undefined;

  const busy = () => s.opening || s.deleting || s.exporting;

  // Not tracked: a reload run from an effect must not run again when the sort changes.
  const listView: SavedListView = {
    setItems: (next) => (s.items = next),
    setLoading: (loading) => (s.loading = loading),
    setError: (error) => (s.error = error)
  };
  const reload = () => reloadSavedList(listView, services.list, order, untrack(listSort));

  function openActions(item: SavedMidiItem): void {
    if (busy()) return;
    s.entry = item;
    s.error = s.statusMsg = s.openStatus = null;
    s.actionsOpen = true;
  }

  function closeActions(): void {
    if (busy()) return;
    s.actionsOpen = false;
    s.entry = null;
  }

  function openAdd(): void {
    if (busy() || s.actionsOpen) return;
    s.addOpen = true;
  }

  function closeAdd(): void {
    s.addOpen = false;
  }

  async function open(item: SavedMidiItem): Promise<void> {
    if (busy()) return;
    s.opening = true;
    s.error = s.statusMsg = null;
    s.openStatus = translate('library.saved.opening');
    try {
      const song = await services.open(item);
      onOpened(song);
      s.openStatus = null;
      s.actionsOpen = false;
      s.entry = null;
      void reload();
    } catch (failure) {
      s.error = failureText(failure);
      s.openStatus = null;
    } finally {
      s.opening = false;
    }
  }

  /** Hides the item and shows "Undo"; its files are removed when the undo time has passed. */
  function remove(item: SavedMidiItem): void {
    if (busy()) return;
    const key = savedItemKey(item);
    if (s.hidden.includes(key)) return;
    // One item can be brought back at a time: an earlier one goes now.
    void commitDelete();
    s.error = s.statusMsg = s.openStatus = null;
    s.hidden = [...s.hidden, key];
    s.pendingDelete = item;
    s.actionsOpen = false;
    s.entry = null;
    pendingTimer = setTimeout(() => void commitDelete(), undoMs);
  }

  /** Brings the item deleted last back in its place; nothing was removed from the disk. */
  function undoDelete(): void {
    const item = s.pendingDelete;
    if (!item) return;
    clearTimeout(pendingTimer);
    s.pendingDelete = null;
    s.hidden = s.hidden.filter((k) => k !== savedItemKey(item));
  }

  /** Removes the files of the item waiting for its undo time, now; nothing when none waits. */
  async function commitDelete(): Promise<void> {
    const item = s.pendingDelete;
    if (!item) return;
    clearTimeout(pendingTimer);
    s.pendingDelete = null;
    s.deleting = true;
    try {
      // The item as listed: a song saved again under its id since then is not removed.
      const result = await services.remove(item);
      if (!(Number(result?.removedFiles) > 0) && result?.replaced !== true) {
        // Nothing was on disk to remove: say so, and let the list show what the disk holds.
        reportError('library:delete');
        s.error = translate('library.saved.deleteFailed');
      }
    } catch {
      s.error = translate('library.saved.deleteFailed');
    } finally {
      s.deleting = false;
    }
    const failed = s.error;
    await reload();
    s.error ??= failed;
    s.hidden = s.hidden.filter((k) => k !== savedItemKey(item));
  }

  async function exportItem(item: SavedMidiItem): Promise<void> {
    if (busy()) return;
    s.exporting = true;
    s.error = s.statusMsg = s.openStatus = null;
    try {
      const r = await services.exportItem(item, {
        onWriting: () => {
          s.statusMsg = translate('library.saved.exporting');
        }
      });
      s.statusMsg = r.path === null ? null : translate('library.saved.exportedTo', splitPath(r.path));
    } catch (failure) {
      s.error = exportFailure(failure);
      s.statusMsg = null;
    } finally {
      s.exporting = false;
    }
  }

  /** The loaded items less those deleted and not yet gone. */
  function shown(items: SavedMidiItem[]): SavedMidiItem[] {
    return s.hidden.length === 0 ? items : items.filter((i) => !s.hidden.includes(savedItemKey(i)));
  }

  return {
    state: s,
    busy,
    order,
    reload,
    shown,
    openActions,
    closeActions,
    openAdd,
    closeAdd,
    open,
    remove,
    undoDelete,
    commitDelete,
    exportItem
  };
}

export type LibraryPageState = ReturnType<typeof createLibraryPage>;

/** The empty-library text, naming video import only while it is switched on. */
export function libraryEmptyKey(youtubeEnabled: boolean): string {
  return youtubeEnabled ? 'library.saved.empty' : 'library.saved.empty.lite';
}
