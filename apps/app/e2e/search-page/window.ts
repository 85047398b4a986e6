// The search panel mounted over the real window's page, for the window tests, opening hits
// through the saved library's own save. `window.keyloftSearchSetLocale` switches its texts.
import { mount } from 'svelte';
import { configureSearchServices, SearchPanel } from '$features/search';
import { setLocale } from '$shared/lib/i18n';
import { saveCatalogItem } from '$shared/lib/library';

(window as unknown as { keyloftSearchSetLocale: typeof setLocale }).keyloftSearchSetLocale = setLocale;

configureSearchServices({ saveCatalogItem });

const host = document.createElement('div');
host.id = 'search-under-test';
host.style.cssText = 'position:fixed;inset:0;z-index:1000;display:flex;padding:16px;background:var(--surface)';
document.body.append(host);
mount(SearchPanel, {
  target: host,
  props: {
    sources: ['bitmidi', 'archive'],
    youtubeMidiAvailable: false,
    onOpened: (piece, fileName) => {
      host.dataset.opened = `${fileName}:${piece.notes.length}`;
    }
  }
});
