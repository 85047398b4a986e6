// A stand-in for the window shell's bridge inside chromium that answers the library commands
// from an in-memory list, so the library page can be shown and measured without the native side.
// Like the shell's bridge it answers in a later task with the answer's JSON parsed there, so the
// page pays the same parse. Install with page.addInitScript(installLibraryFake, { count,
// midiBase64, mode }); mode is the tab the app starts on ("library" unless given).
export function installLibraryFake({ count, midiBase64, mode = 'library' }) {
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
      if (listUrl) URL.revokeObjectURL(listUrl);
      listUrl = null;
      return { removedFiles: before === items.length ? 0 : 2 };
    },
    'plugin:dialog|save': () => null
  };
  // The list's reply is written once per change and fetched like the shell's reply: the native
  // side writes it and the network stack reads it, the page only parses it.
  let listUrl = null;
  const reply = async (cmd, value) => {
    if (cmd !== 'library_list_saved') return new Response(JSON.stringify({ ok: true, value })).json();
    listUrl ??= URL.createObjectURL(new Blob([JSON.stringify({ ok: true, value })], { type: 'application/json' }));
    return (await fetch(listUrl)).json();
  };
  void reply('library_list_saved', { items });
  const settings = JSON.parse(localStorage.getItem('keyloft.settings') || '{}');
  localStorage.setItem('keyloft.settings', JSON.stringify({ ...settings, mode, learnSubmode: 'midi' }));
  window.__KEYLOFT_INTERNALS__ = Object.freeze({
    invoke: async (cmd, args = {}) => {
      const answer = answers[cmd];
      if (!answer) throw `not available here: ${cmd}`;
      return (await reply(cmd, answer(args))).value;
    },
    transformCallback: () => 1,
    unregisterCallback: () => {},
    platform: 'linux'
  });
}
