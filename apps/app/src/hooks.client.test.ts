// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { focusBodyEarly } from './hooks.client';

afterEach(() => {
  document.body.innerHTML = '';
  document.body.removeAttribute('tabindex');
  vi.restoreAllMocks();
});

describe('focusBodyEarly', () => {
  it.each([
    ['no tabindex', null],
    ['its own tabindex', '0']
  ])('focuses the body and leaves it with %s', (_, tabindex) => {
    if (tabindex !== null) document.body.setAttribute('tabindex', tabindex);
    const focus = vi.spyOn(document.body, 'focus');
    focusBodyEarly();
    expect(focus).toHaveBeenCalledWith({ preventScroll: true });
    expect(document.activeElement).toBe(document.body);
    expect(document.body.getAttribute('tabindex')).toBe(tabindex);
  });

  it('leaves focus where something already put it', () => {
    document.body.innerHTML = '<input id="field" />';
    const field = document.getElementById('field') as HTMLInputElement;
    field.focus();
    focusBodyEarly();
    expect(document.activeElement).toBe(field);
  });
});
