// State of the pick sheet of learn "midi": its own list, filter and sort (they start afresh each
// time the sheet opens), and one open at a time: while one runs (opening) rows are no-ops.
import { untrack } from 'svelte';
import { translate } from '$shared/lib/i18n';
import type { OpenedSong, SavedMidiItem } from '$shared/lib/library';
import { filterSavedItems, type LibraryListSort, type LibraryListSource } from '$shared/lib/settings';
import {
  createSavedOrder,
  defaultLibraryServices,
  failureText,
  reloadSavedList,
  type LibraryServices
} from './library-page.svelte';

export function createLibraryPick(
  onOpened: (song: OpenedSong) => void,
  services: LibraryServices = defaultLibraryServices
) {
  // Replaced whole on every reload, never edited in place: no deep proxy needed.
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
    source: 'all' as LibraryListSource,
    sort: 'openedAtDesc' as LibraryListSort,
    loading: false,
    opening: false,
    addOpen: false,
    error: null as string | null,
    openStatus: null as string | null
  });
  const visible = $derived(filterSavedItems(order(items, s.sort), { query: s.titleQuery, source: s.source }));

  // Not tracked: a reload run from an effect must not run again when the sort changes.
  const reload = () =>
    reloadSavedList(
      s,
      services.list,
      order,
      untrack(() => s.sort)
    );

  function clearFilter(): void {
    s.titleQuery = '';
    s.source = 'all';
  }

  /** Opens the tapped item at once; the list is not reloaded. */
  async function open(item: SavedMidiItem): Promise<void> {
    if (s.opening) return;
    s.opening = true;
    s.error = null;
    s.openStatus = translate('library.saved.opening');
    try {
      const song = await services.open(item);
      s.openStatus = null;
      onOpened(song);
    } catch (failure) {
      s.error = failureText(failure);
      s.openStatus = null;
    } finally {
      s.opening = false;
    }
  }

  return {
    state: s,
    get visible() {
      return visible;
    },
    reload,
    clearFilter,
    open
  };
}
