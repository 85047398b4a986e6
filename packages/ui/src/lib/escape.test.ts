// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { escapeRegistryState, registerEscapeHandler } from './escape';

const cleanups: Array<() => void> = [];
const register = (z: number, fn: () => void) => {
  const off = registerEscapeHandler(z, fn);
  cleanups.push(off);
  return off;
};
afterEach(() => cleanups.splice(0).forEach((off) => off()));

function press(key: string) {
  const event = new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true });
  document.body.dispatchEvent(event);
  return event;
}

describe('Escape registry', () => {
  it('calls only the topmost layer, the later one among equals, and stops the key', () => {
    const calls: string[] = [];
    const later = vi.fn();
    window.addEventListener('keydown', later);
    register(40, () => calls.push('settings'));
    const offFeedback = register(60, () => calls.push('feedback'));
    register(40, () => calls.push('settings-later'));

    const first = press('Escape');
    expect(calls).toEqual(['feedback']);
    expect(first.defaultPrevented).toBe(true);
    expect(later).not.toHaveBeenCalled();

    offFeedback();
    press('Escape');
    expect(calls).toEqual(['feedback', 'settings-later']);
    window.removeEventListener('keydown', later);
  });

  it('lets other keys pass and keeps the listener only while an entry exists', () => {
    const onEscape = vi.fn();
    expect(escapeRegistryState()).toEqual({ listening: false, size: 0 });
    const off = register(50, onEscape);
    expect(escapeRegistryState().listening).toBe(true);
    expect(press('Enter').defaultPrevented).toBe(false);
    expect(onEscape).not.toHaveBeenCalled();
    off();
    off();
    expect(escapeRegistryState()).toEqual({ listening: false, size: 0 });
    expect(press('Escape').defaultPrevented).toBe(false);
    expect(onEscape).not.toHaveBeenCalled();
  });
});
