// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { bindMenuDismissal, menuKeydown, positionMenu, type MenuKeyboardContext } from './menu';
import { registerEscapeHandler } from './escape';

function ctx(count: number, active: number) {
  const state = { active, selected: -1, closed: null as null | boolean, focused: 0 };
  const c: MenuKeyboardContext = {
    optionCount: count,
    getActiveIndex: () => state.active,
    setActiveIndex: (i) => (state.active = i),
    focusActive: () => state.focused++,
    selectAt: (i) => (state.selected = i),
    close: (refocus) => (state.closed = refocus)
  };
  return { c, state };
}

const key = (k: string) => new KeyboardEvent('keydown', { key: k, cancelable: true });

describe('menuKeydown', () => {
  it.each([
    ['ArrowDown', 1, { active: 2 }],
    ['ArrowDown', 4, { active: 0 }],
    ['ArrowUp', 0, { active: 4 }],
    ['ArrowUp', 3, { active: 2 }],
    ['Home', 3, { active: 0 }],
    ['End', 1, { active: 4 }],
    ['Enter', 2, { selected: 2 }],
    [' ', 3, { selected: 3 }],
    ['Escape', 2, { closed: true }]
  ])('%j from option %i', (k, from, expected) => {
    const { c, state } = ctx(5, from);
    const event = key(k);
    menuKeydown(event, c);
    expect(state).toMatchObject(expected);
    expect(event.defaultPrevented).toBe(true);
    if ('active' in expected) expect(state.focused).toBe(1);
  });

  it('closes on Tab without refocus and without taking the key', () => {
    const { c, state } = ctx(3, 1);
    const event = key('Tab');
    menuKeydown(event, c);
    expect(state.closed).toBe(false);
    expect(event.defaultPrevented).toBe(false);
  });

  it('ignores every key when there are no options, and unknown keys always', () => {
    for (const k of ['ArrowDown', 'Enter', 'Escape', 'Tab']) {
      const { c, state } = ctx(0, 0);
      const event = key(k);
      menuKeydown(event, c);
      expect(state).toEqual({ active: 0, selected: -1, closed: null, focused: 0 });
      expect(event.defaultPrevented).toBe(false);
    }
    const { c, state } = ctx(3, 1);
    menuKeydown(key('a'), c);
    expect(state.active).toBe(1);
  });
});

function rect(left: number, top: number, width: number, height: number): DOMRect {
  return {
    left,
    top,
    width,
    height,
    right: left + width,
    bottom: top + height,
    x: left,
    y: top,
    toJSON() {}
  } as DOMRect;
}

describe('positionMenu', () => {
  afterEach(() => vi.unstubAllGlobals());

  function place(trigger: DOMRect, list: { w: number; h: number }, vw = 800, vh = 600) {
    vi.stubGlobal('innerWidth', vw);
    vi.stubGlobal('innerHeight', vh);
    const t = document.createElement('button');
    const l = document.createElement('div');
    t.getBoundingClientRect = () => trigger;
    l.getBoundingClientRect = () => rect(0, 0, list.w, list.h);
    positionMenu(t, l, 50);
    return l.style;
  }

  it('opens downward 4 px below the trigger when it fits', () => {
    const s = place(rect(100, 100, 120, 32), { w: 150, h: 200 });
    expect([s.top, s.bottom, s.left, s.minWidth, s.zIndex]).toEqual(['136px', '', '100px', '120px', '50']);
  });

  it('opens upward with its bottom 4 px above the trigger when there is more room above', () => {
    // bottom edge 100 px above the viewport bottom, list 150 px high, 400 px above
    const s = place(rect(100, 468, 120, 32), { w: 150, h: 150 }, 800, 600);
    expect(s.top).toBe('');
    expect(s.bottom).toBe(`${600 - 468 + 4}px`);
  });

  it('opens downward on equal rooms', () => {
    const s = place(rect(0, 284, 100, 32), { w: 100, h: 400 }, 800, 600);
    expect(s.top).toBe('320px');
  });

  it('keeps 8 px from the right edge, and from the left edge in a narrow viewport', () => {
    expect(place(rect(750, 100, 40, 32), { w: 200, h: 100 }).left).toBe(`${800 - 208}px`);
    expect(place(rect(50, 100, 40, 32), { w: 200, h: 100 }, 150).left).toBe('8px');
  });
});

describe('bindMenuDismissal', () => {
  it('closes on a press outside, not inside, and on Escape; undoes everything', () => {
    const root = document.body.appendChild(document.createElement('div'));
    const list = document.body.appendChild(document.createElement('div'));
    const outside = document.body.appendChild(document.createElement('p'));
    const close = vi.fn();
    const update = vi.fn();
    const undo = bindMenuDismissal({
      getRootEl: () => root,
      getListEl: () => list,
      zIndex: 50,
      updatePosition: update,
      close,
      registerEscape: registerEscapeHandler
    });
    list.dispatchEvent(new Event('pointerdown', { bubbles: true }));
    root.dispatchEvent(new Event('pointerdown', { bubbles: true }));
    expect(close).not.toHaveBeenCalled();
    outside.dispatchEvent(new Event('pointerdown', { bubbles: true }));
    expect(close).toHaveBeenLastCalledWith(true);
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
    expect(close).toHaveBeenCalledTimes(2);
    outside.dispatchEvent(new Event('scroll'));
    window.dispatchEvent(new Event('resize'));
    expect(update).toHaveBeenCalledTimes(2);
    undo();
    outside.dispatchEvent(new Event('pointerdown', { bubbles: true }));
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
    window.dispatchEvent(new Event('resize'));
    expect(close).toHaveBeenCalledTimes(2);
    expect(update).toHaveBeenCalledTimes(2);
  });
});
