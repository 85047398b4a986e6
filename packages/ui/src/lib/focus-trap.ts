/**
 * Keeps Tab and Shift+Tab inside the topmost open layer (dialog or sheet), so the keyboard focus
 * never reaches the page behind it. One keydown listener on the window serves every layer and
 * exists only while one is open; the layer opened last is the one that holds the focus.
 */
const FOCUSABLE =
  'a[href], button:not([disabled]), input:not([disabled]):not([type="hidden"]), select:not([disabled]), ' +
  'textarea:not([disabled]), summary, [tabindex]:not([tabindex="-1"])';

const layers: HTMLElement[] = [];

function candidates(layer: HTMLElement): HTMLElement[] {
  return [...layer.querySelectorAll<HTMLElement>(FOCUSABLE)].filter(
    (el) => !el.closest('[hidden], [inert]') && (typeof el.checkVisibility !== 'function' || el.checkVisibility())
  );
}

/** Where the focus stands in the layer's order: a menu's list (kept at the page's end) stands at its trigger. */
function standing(doc: Document): Element | null {
  const active = doc.activeElement;
  const list = active?.closest('[role="listbox"][aria-labelledby]');
  return (list && doc.getElementById(list.getAttribute('aria-labelledby') ?? '')) || active;
}

// Shift+Tab may come with the key "Unidentified" (GTK's left tab): the key's place tells it.
const isTab = (event: KeyboardEvent) => event.key === 'Tab' || event.code === 'Tab';

function onKeydown(event: KeyboardEvent): void {
  const layer = layers.at(-1);
  if (!isTab(event) || event.defaultPrevented || !layer) return;
  event.preventDefault();
  const doc = layer.ownerDocument;
  const order = candidates(layer);
  const at = order.indexOf(standing(doc) as HTMLElement);
  const step = event.shiftKey ? -1 : 1;
  for (let n = 1; n <= order.length; n++) {
    const i =
      at === -1 ? (event.shiftKey ? order.length - n : n - 1) : (at + step * n + order.length * n) % order.length;
    order[i].focus();
    if (doc.activeElement === order[i]) return;
  }
  layer.focus();
}

/** Holds the focus in `layer` until the returned function is called. */
export function trapFocus(layer: HTMLElement): () => void {
  const view = layer.ownerDocument.defaultView;
  if (layers.length === 0) view?.addEventListener('keydown', onKeydown, true);
  layers.push(layer);
  return () => {
    const i = layers.lastIndexOf(layer);
    if (i === -1) return;
    layers.splice(i, 1);
    if (layers.length === 0) view?.removeEventListener('keydown', onKeydown, true);
  };
}
