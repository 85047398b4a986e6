import type { RegisterEscape } from './escape';

const GAP = 4;
const EDGE = 8;

/** Places a fixed list beside its trigger: below unless it fits better above, kept 8 px inside the viewport sides. */
export function positionMenu(trigger: HTMLElement, list: HTMLElement, zIndex: number): void {
  const r = trigger.getBoundingClientRect();
  const h = list.getBoundingClientRect().height;
  const vw = window.innerWidth;
  const vh = window.innerHeight;
  const below = vh - r.bottom - GAP;
  const above = r.top - GAP;
  const upward = below < h && above > below;
  list.style.minWidth = `${r.width}px`;
  const w = Math.max(r.width, list.getBoundingClientRect().width);
  list.style.left = `${Math.max(EDGE, Math.min(r.left, vw - w - EDGE))}px`;
  list.style.zIndex = String(zIndex);
  if (upward) {
    list.style.top = '';
    list.style.bottom = `${vh - r.top + GAP}px`;
  } else {
    list.style.bottom = '';
    list.style.top = `${r.bottom + GAP}px`;
  }
}

/** Calls `update` on every resize and on any scroll in the page, inner containers included. */
export function watchViewport(update: () => void): () => void {
  const onChange = () => update();
  window.addEventListener('resize', onChange);
  window.addEventListener('scroll', onChange, true);
  return () => {
    window.removeEventListener('resize', onChange);
    window.removeEventListener('scroll', onChange, true);
  };
}

export type MenuKeyboardContext = {
  optionCount: number;
  getActiveIndex: () => number;
  setActiveIndex: (index: number) => void;
  focusActive: () => void;
  selectAt: (index: number) => void;
  close: (refocus: boolean) => void;
};

export function menuKeydown(event: KeyboardEvent, ctx: MenuKeyboardContext): void {
  if (ctx.optionCount <= 0) return;
  const i = ctx.getActiveIndex();
  const last = ctx.optionCount - 1;
  const move = (to: number) => {
    event.preventDefault();
    ctx.setActiveIndex(to);
    ctx.focusActive();
  };
  switch (event.key) {
    case 'ArrowDown':
      move(i >= last ? 0 : i + 1);
      break;
    case 'ArrowUp':
      move(i <= 0 ? last : i - 1);
      break;
    case 'Home':
      move(0);
      break;
    case 'End':
      move(last);
      break;
    case 'Enter':
    case ' ':
      event.preventDefault();
      ctx.selectAt(i);
      break;
    case 'Escape':
      event.preventDefault();
      ctx.close(true);
      break;
    case 'Tab':
      // Focus moves on as usual; it is not sent back to the trigger.
      ctx.close(false);
      break;
  }
}

export type MenuDismissalContext = {
  getRootEl: () => HTMLElement | null | undefined;
  getListEl: () => HTMLElement | null | undefined;
  zIndex: number;
  updatePosition: () => void;
  close: (refocus: boolean) => void;
  registerEscape: RegisterEscape;
};

/** While a menu is open: close on a press outside it, close on Escape, follow the viewport. */
export function bindMenuDismissal(ctx: MenuDismissalContext): () => void {
  const onPointerDown = (event: PointerEvent) => {
    const target = event.target as Node | null;
    const root = ctx.getRootEl();
    const list = ctx.getListEl();
    if (target && (root?.contains(target) || list?.contains(target))) return;
    ctx.close(true);
  };
  document.addEventListener('pointerdown', onPointerDown, true);
  const unregisterEscape = ctx.registerEscape(ctx.zIndex, () => ctx.close(true));
  const stopWatching = watchViewport(ctx.updatePosition);
  return () => {
    document.removeEventListener('pointerdown', onPointerDown, true);
    unregisterEscape();
    stopWatching();
  };
}
