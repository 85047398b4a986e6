// A stand-in for the window shell's bridge inside chromium that answers the library commands
// from an in-memory list, so the library page can be shown and measured without the native side.
// Install with page.addInitScript(installLibraryFake, { count, midiBase64 }).
export function installLibraryFake({ count, midiBase64 }) {
  const sources = ['local', 'bitmidi', 'archive', 'recorded', 'youtube'];
  const words = ['Nocturne', 'Prelude', 'Etude', 'Waltz', 'Sonata', 'Rondo', 'Fugue', 'Minuet', 'Ballade', 'Gigue'];
  let items = Array.from({ length: count }, (_, i) => ({
    source: sources[i % sources.length],
    id: `item-${i}`,
    title: `${words[i % words.length]} no. ${Math.floor(i / words.length) + 1} in ${'CDEFGAB'[i % 7]}`,
    engineId: i % sources.length === 4 ? 'basic-pitch-tfjs' : null,
    openedAt: 1_700_000_000_000 - i * 60_000,
    fileName: `item-${i}.mid`
  }));
  const answers = {
    library_list_saved: () => ({ items }),
    library_open_saved: (a) => ({ base64: midiBase64, fileName: `${a.id}.mid`, fromCache: true }),
    library_export_saved: () => ({ base64: midiBase64, suggestedFileName: 'export.mid' }),
    library_delete_saved: (a) => {
      const before = items.length;
      items = items.filter((i) => !(i.source === a.source && i.id === a.id));
      return { removedFiles: before === items.length ? 0 : 2 };
    },
    'plugin:dialog|save': () => null
  };
  const settings = JSON.parse(localStorage.getItem('keyloft.settings') || '{}');
  localStorage.setItem('keyloft.settings', JSON.stringify({ ...settings, mode: 'library' }));
  window.__KEYLOFT_INTERNALS__ = Object.freeze({
    invoke: async (cmd, args = {}) => {
      const answer = answers[cmd];
      if (!answer) throw `not available here: ${cmd}`;
      return answer(args);
    },
    transformCallback: () => 1,
    unregisterCallback: () => {},
    platform: 'linux'
  });
}
