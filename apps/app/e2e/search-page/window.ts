// The search panel mounted over the real window's page, for the window tests. The saved
// library's page service is not part of this page yet: a small stand-in saves a hit through the
// native command and reads it back as a piece.
import { mount } from 'svelte';
import { configureSearchServices, SearchPanel } from '$features/search';
import { parseMidiPiece } from '$shared/lib/music';
import { invokeCommand } from '$shared/lib/shell';

configureSearchServices({
  saveCatalogItem: async (item) => {
    const saved = await invokeCommand('library_save_midi', {
      source: item.source,
      id: String(item.id),
      title: item.title
    });
    const bytes = Uint8Array.from(atob(saved.base64), (c) => c.charCodeAt(0));
    return { piece: parseMidiPiece(bytes), fileName: saved.fileName, fromCache: saved.fromCache };
  }
});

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
