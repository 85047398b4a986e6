/** One page-wide list of Escape handlers; the topmost layer (highest zIndex, then latest) gets the key. */
type EscapeEntry = { id: number; zIndex: number; onEscape: () => void };

let entries: EscapeEntry[] = [];
let nextId = 1;
let listening = false;

function topEntry(): EscapeEntry | undefined {
  let top: EscapeEntry | undefined;
  for (const e of entries) {
    if (!top || e.zIndex > top.zIndex || (e.zIndex === top.zIndex && e.id > top.id)) top = e;
  }
  return top;
}

function onKeydown(event: KeyboardEvent): void {
  if (event.key !== 'Escape') return;
  const top = topEntry();
  if (!top) return;
  event.preventDefault();
  // Nothing else may see this press: not the focused element, not the toast, not later listeners.
  event.stopImmediatePropagation();
  top.onEscape();
}

function syncListener(): void {
  if (typeof window === 'undefined') return;
  if (entries.length > 0 && !listening) {
    window.addEventListener('keydown', onKeydown, true);
    listening = true;
  } else if (entries.length === 0 && listening) {
    window.removeEventListener('keydown', onKeydown, true);
    listening = false;
  }
}

export function registerEscapeHandler(zIndex: number, onEscape: () => void): () => void {
  const entry: EscapeEntry = { id: nextId++, zIndex, onEscape };
  entries.push(entry);
  syncListener();
  return () => {
    const before = entries.length;
    entries = entries.filter((e) => e !== entry);
    if (entries.length !== before) syncListener();
  };
}

export type RegisterEscape = typeof registerEscapeHandler;

/** For tests: whether the window listener is installed and how many entries are held. */
export function escapeRegistryState(): { listening: boolean; size: number } {
  return { listening, size: entries.length };
}
