// Which rows of a long list are drawn: only those in the scrolled view plus a margin, so a
// library of thousands filters and scrolls without building thousands of rows.
const OVERSCAN = 8;

export function createWindowedRows(count: () => number, fallbackRowPx = 56) {
  const s = $state({ scrollTop: 0, viewportPx: 600, rowPx: 0 });
  const rowPx = () => s.rowPx || fallbackRowPx;

  const range = $derived.by(() => {
    const n = count();
    const first = Math.max(0, Math.floor(s.scrollTop / rowPx()) - OVERSCAN);
    const last = Math.min(n, Math.ceil((s.scrollTop + s.viewportPx) / rowPx()) + OVERSCAN);
    return { first, last, before: first * rowPx(), after: Math.max(0, n - last) * rowPx() };
  });

  /** Follows the scroll box and learns the row height from a drawn row. */
  function attach(node: HTMLElement) {
    const update = () => {
      s.scrollTop = node.scrollTop;
      s.viewportPx = node.clientHeight || s.viewportPx;
      const row = node.querySelector<HTMLElement>('[data-row]');
      const h = row?.offsetHeight ?? 0;
      if (h > 0 && h !== s.rowPx) s.rowPx = h;
    };
    update();
    node.addEventListener('scroll', update, { passive: true });
    const observer = typeof ResizeObserver === 'function' ? new ResizeObserver(update) : null;
    observer?.observe(node);
    return () => {
      node.removeEventListener('scroll', update);
      observer?.disconnect();
    };
  }

  return {
    get range() {
      return range;
    },
    attach
  };
}
