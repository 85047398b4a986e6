// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { createRawSnippet, flushSync } from 'svelte';
import { fireEvent, render, screen } from '@testing-library/svelte';
import ProgressBar from './ProgressBar.svelte';
import ListRow from './ListRow.svelte';
import Toggle from './Toggle.svelte';
import Button from './Button.svelte';
import Tile from './Tile.svelte';
import TextInput from './TextInput.svelte';
import SelectInput from './SelectInput.svelte';
import Layers from './fixtures/Layers.svelte';
import PageSwitch from './fixtures/PageSwitch.svelte';
import Menu from './Menu.svelte';
import Dialog from './Dialog.svelte';
import ActionItem from './ActionItem.svelte';
import ActionList from './ActionList.svelte';
import Label from './Label.svelte';
import Segmented from './Segmented.svelte';
import SettingsRow from './SettingsRow.svelte';
import ErrorText from './ErrorText.svelte';
import BoundControls from './fixtures/BoundControls.svelte';
import ToastHost from './ToastHost.svelte';

// jsdom has no Web Animations: finish every animation at once.
Element.prototype.animate = function () {
  const animation = {
    onfinish: null as null | (() => void),
    playState: 'finished',
    currentTime: 0,
    effect: null,
    cancel() {},
    finished: Promise.resolve()
  };
  queueMicrotask(() => animation.onfinish?.());
  return animation as unknown as Animation;
};

async function settle() {
  for (let i = 0; i < 6; i++) await Promise.resolve();
  flushSync();
}

const text = (t: string) => createRawSnippet(() => ({ render: () => `<span>${t}</span>` }));

describe('plain controls', () => {
  it.each([
    [0.5, 1, '50'],
    [0.125, 1, '13'],
    [3, 2, '150'],
    [42, 100, '42']
  ])('ProgressBar %s of %s announces %s', (value, max, now) => {
    const { container } = render(ProgressBar, { value, max, label: 'Progress' });
    const bar = container.querySelector('progress')!;
    expect(bar.getAttribute('aria-valuenow')).toBe(now);
    expect(bar.getAttribute('aria-valuemax')).toBe('100');
    expect(bar.getAttribute('value')).toBe(String(value));
  });

  it.each([null, Number.NaN, Number.POSITIVE_INFINITY])('ProgressBar with %s is indeterminate', (value) => {
    const { container } = render(ProgressBar, { value, label: 'Busy' });
    const bar = container.querySelector('progress')!;
    expect(bar.hasAttribute('value')).toBe(false);
    expect(bar.hasAttribute('aria-valuenow')).toBe(false);
    expect(bar.getAttribute('aria-label')).toBe('Busy');
  });

  it('ListRow renders its parts only when given', () => {
    const plain = render(ListRow, { title: 'Etude', meta: '' });
    expect(plain.container.querySelector('.shell-list-row__meta')).toBeNull();
    expect(plain.container.querySelector('button')!.className).toBe('shell-btn shell-btn--block shell-list-row');
    const full = render(ListRow, { title: 'Nocturne', meta: 'BitMidi', selected: true, leading: text('♪') });
    const row = full.container.querySelector('button')!;
    expect(row.getAttribute('title')).toBe('Nocturne');
    expect(row.classList).toContain('shell-list-row--leading');
    expect(row.classList).toContain('selected');
    expect(full.container.querySelector('.shell-list-row__meta.shell-meta')!.textContent).toBe('BitMidi');
  });

  it('Toggle renders a checkbox form when given checked, a button otherwise', () => {
    const box = render(Toggle, { checked: false, children: text('Auto-connect') });
    const input = box.container.querySelector('label.shell-toggle input[type=checkbox]') as HTMLInputElement;
    expect(input.checked).toBe(false);
    const button = render(Toggle, { children: text('Wired MIDI ▸') });
    expect(button.container.querySelector('button.shell-toggle')!.getAttribute('type')).toBe('button');
  });

  it('Button carries its classes in order and passes extra attributes', () => {
    const { container } = render(Button, {
      variant: 'icon',
      active: true,
      class: 'mine',
      'aria-label': 'Close',
      children: text('×')
    });
    const b = container.querySelector('button')!;
    expect(b.className).toBe('shell-btn shell-btn--icon active mine');
    expect(b.getAttribute('aria-label')).toBe('Close');
  });

  it('a disabled Tile ignores clicks', async () => {
    const onclick = vi.fn();
    const { container } = render(Tile, { label: 'YouTube', disabled: true, onclick });
    (container.querySelector('button.tile') as HTMLButtonElement).click();
    expect(onclick).not.toHaveBeenCalled();
    expect(container.querySelector('.tile-icon')!.getAttribute('aria-hidden')).toBe('true');
  });

  it('TextInput and SelectInput write the value back', async () => {
    const input = render(TextInput, { value: 'a', placeholder: 'Filter by title' });
    const el = input.container.querySelector('input')!;
    expect(el.value).toBe('a');
    await fireEvent.input(el, { target: { value: 'abc' } });
    expect(el.value).toBe('abc');
    const select = render(SelectInput, {
      value: 'b',
      options: [
        { value: 'a', label: 'A' },
        { value: 'b', label: 'B' }
      ]
    });
    expect(select.container.querySelector('select')!.value).toBe('b');
  });
});

describe("a caller's handlers", () => {
  const options = [
    { value: 'a', label: 'A' },
    { value: 'b', label: 'B' }
  ];
  // Every control that takes event handlers: the caller's handler runs beside the control's own.
  const cases = [
    ['Button', Button, {}, 'button', 'click', 'onclick'],
    ['Button', Button, {}, 'button', 'keyDown', 'onkeydown'],
    ['ListRow', ListRow, { title: 'Etude' }, 'button', 'click', 'onclick'],
    ['ActionItem', ActionItem, { label: 'Export' }, 'button', 'click', 'onclick'],
    ['Tile', Tile, { label: 'YouTube' }, 'button', 'click', 'onclick'],
    ['TextInput', TextInput, {}, 'input', 'input', 'oninput'],
    ['TextInput', TextInput, {}, 'input', 'change', 'onchange'],
    ['TextInput', TextInput, {}, 'input', 'keyDown', 'onkeydown'],
    ['SelectInput', SelectInput, { options }, 'select', 'change', 'onchange'],
    ['Toggle as a button', Toggle, {}, 'button', 'click', 'onclick'],
    ['Toggle as a checkbox', Toggle, { checked: false }, 'input', 'change', 'onchange'],
    ['Toggle as a checkbox', Toggle, { checked: false }, 'input', 'click', 'onclick'],
    ['Segmented', Segmented, {}, '.shell-seg', 'click', 'onclick'],
    ['ActionList', ActionList, {}, '.shell-action-list', 'click', 'onclick'],
    ['SettingsRow', SettingsRow, {}, 'label', 'click', 'onclick'],
    ['Label', Label, {}, '.shell-label', 'click', 'onclick']
  ] as const;
  it.each(
    cases.map(([name, component, props, selector, event, handler]) => ({
      name,
      component,
      props,
      selector,
      event,
      handler
    }))
  )('$name calls the $handler it is given', async ({ component, props, selector, event, handler }) => {
    const called = vi.fn();
    const { container } = render(component as never, { ...props, [handler]: called });
    await fireEvent[event](container.querySelector(selector)!);
    expect(called).toHaveBeenCalledTimes(1);
  });

  it("a bound value is written back before the caller's handler reads it", async () => {
    const seen = vi.fn();
    const { container } = render(BoundControls, { seen });
    await fireEvent.input(container.querySelector('input.shell-input')!, { target: { value: 'abc' } });
    await fireEvent.change(container.querySelector('select')!, { target: { value: 'b' } });
    await fireEvent.click(container.querySelector('input[type=checkbox]')!);
    expect(seen.mock.calls).toEqual([
      ['text', 'abc'],
      ['select', 'b'],
      ['toggle', true]
    ]);
  });
});

describe('menu and dialog mark-up', () => {
  it('a value matching no option shows the first label and marks nothing selected', async () => {
    const options = [
      { value: 'a', label: 'Alpha' },
      { value: 'b', label: 'Beta' }
    ];
    render(Menu, { options, value: 'zzz' });
    const trigger = document.querySelector('[data-shell-menu-trigger]') as HTMLButtonElement;
    expect(trigger.textContent).toBe('Alpha');
    expect(trigger.getAttribute('aria-haspopup')).toBe('listbox');
    await fireEvent.click(trigger);
    await settle();
    const list = document.querySelector('[role=listbox]')!;
    expect(trigger.getAttribute('aria-controls')).toBe(list.id);
    expect(list.getAttribute('aria-labelledby')).toBe(trigger.id);
    const opts = [...list.querySelectorAll('[role=option]')];
    expect(opts.map((o) => o.getAttribute('aria-selected'))).toEqual(['false', 'false']);
    expect(opts.map((o) => o.getAttribute('tabindex'))).toEqual(['0', '-1']);
    expect(opts[1].id).toBe(`${list.id}-opt-1`);
    expect(document.activeElement).toBe(opts[0]);
  });

  it('a menu without options shows an empty label, opens an empty list and ignores keys', async () => {
    const onSelect = vi.fn();
    render(Menu, { options: [], onSelect });
    const trigger = document.querySelector('[data-shell-menu-trigger]') as HTMLButtonElement;
    expect(trigger.textContent).toBe('');
    await fireEvent.click(trigger);
    await settle();
    const list = document.querySelector('[role=listbox]') as HTMLElement;
    expect(list.children).toHaveLength(0);
    await fireEvent.keyDown(list, { key: 'Enter' });
    expect(onSelect).not.toHaveBeenCalled();
  });

  it('a trigger click stops there; a disabled menu does not open', async () => {
    const options = [{ value: 'a', label: 'A' }];
    const enabled = render(Menu, { options });
    const outside = vi.fn();
    window.addEventListener('click', outside);
    enabled.container
      .querySelector('[data-shell-menu-trigger]')!
      .dispatchEvent(new MouseEvent('click', { bubbles: true }));
    window.removeEventListener('click', outside);
    expect(outside).not.toHaveBeenCalled();
    await settle();
    expect(document.querySelector('[role=listbox]')).not.toBeNull();
    enabled.unmount();

    const disabled = render(Menu, { options, disabled: true });
    disabled.container
      .querySelector('[data-shell-menu-trigger]')!
      .dispatchEvent(new MouseEvent('click', { bubbles: true }));
    await settle();
    expect(document.querySelector('[role=listbox]')).toBeNull();
  });

  it('a dialog with neither title nor header puts its content straight into the panel', () => {
    render(Dialog, { onClose: () => {}, ariaLabel: 'Bare', variant: 'sheet', size: 'fill', children: text('Body') });
    const panel = screen.getByRole('dialog');
    expect(panel.className).toMatch(/\bpanel sheet size-fill\b/);
    expect(panel.querySelector('.body')).toBeNull();
    expect(panel.querySelector('.head')).toBeNull();
    expect(panel.getAttribute('aria-modal')).toBe('true');
    expect(panel.parentElement!.className).toMatch(/\broot sheet\b/);
    expect(panel.parentElement!.style.zIndex).toBe('40');
  });

  it('ActionItem marks danger, icon and trailing parts', () => {
    const { container } = render(ActionItem, { label: 'Delete', danger: true, icon: text('🗑'), trailing: text('›') });
    const b = container.querySelector('button')!;
    expect(b.className).toBe(
      'shell-btn shell-btn--block shell-action-item shell-action-item--danger shell-action-item--icon shell-action-item--trailing'
    );
    expect([...b.children].map((c) => c.className)).toEqual([
      'shell-action-item__icon',
      'shell-action-item__label',
      'shell-action-item__trailing'
    ]);
  });
});

describe('dialog animations', () => {
  // No animation ends while `body` runs: a leave animation keeps its element in the page.
  function withAnimationsHeld(body: () => void) {
    const animate = Element.prototype.animate;
    Element.prototype.animate = function () {
      return {
        onfinish: null,
        cancel() {},
        playState: 'running',
        finished: new Promise(() => {})
      } as unknown as Animation;
    };
    try {
      body();
    } finally {
      Element.prototype.animate = animate;
    }
  }

  it('a page that goes with its dialog goes at once: the next page never shows beside it', () =>
    withAnimationsHeld(() => {
      for (const closeFirst of [true, false]) {
        const r = render(PageSwitch, { page: 'first', dialogOpen: true });
        expect(screen.getByRole('dialog')).toBeTruthy();
        r.rerender(closeFirst ? { dialogOpen: false, page: 'second' } : { page: 'second', dialogOpen: false });
        flushSync();
        expect(document.querySelector('section.first')).toBeNull();
        expect(document.querySelector('section.second')).not.toBeNull();
        r.unmount();
      }
    }));

  it('a dialog closed on its own page still leaves with its animation', () =>
    withAnimationsHeld(() => {
      const r = render(PageSwitch, { page: 'first', dialogOpen: true });
      r.rerender({ dialogOpen: false });
      flushSync();
      expect(screen.getByRole('dialog', { hidden: true })).toBeTruthy();
      r.unmount();
    }));
});

describe('layers', () => {
  afterEach(() => vi.useRealTimers());
  const esc = async () => {
    await fireEvent.keyDown(document.activeElement ?? document.body, { key: 'Escape' });
    await settle();
  };

  it('Escape closes the feedback dialog over the settings, then the settings', async () => {
    const r = render(Layers, { settingsOpen: true, feedbackOpen: true });
    expect(screen.getAllByRole('dialog')).toHaveLength(2);
    await esc();
    expect(screen.getAllByRole('dialog').map((d) => d.getAttribute('aria-label'))).toEqual(['Settings']);
    await esc();
    expect(screen.queryAllByRole('dialog')).toHaveLength(0);
    r.unmount();
  });

  it('a dialog with close disabled ignores Escape and its button but closes from the scrim', async () => {
    const { container } = render(Layers, { closeDisabled: true });
    await esc();
    expect(screen.getAllByRole('dialog')).toHaveLength(1);
    const close = screen.getByRole('button', { name: 'Close settings' }) as HTMLButtonElement;
    expect(close.disabled).toBe(true);
    await fireEvent.click(container.ownerDocument.querySelector('.scrim')!);
    expect(screen.queryAllByRole('dialog')).toHaveLength(0);
  });

  it('the Escape route follows closeDisabled as it changes', async () => {
    const r = render(Layers, { closeDisabled: true });
    await esc();
    expect(screen.getAllByRole('dialog')).toHaveLength(1);
    await r.rerender({ closeDisabled: false });
    await esc();
    expect(screen.queryAllByRole('dialog')).toHaveLength(0);
  });

  it('the scrim does nothing without closeOnBackdrop', async () => {
    render(Layers, { closeOnBackdrop: false });
    await fireEvent.click(document.querySelector('.scrim')!);
    expect(screen.getAllByRole('dialog')).toHaveLength(1);
  });

  it('a menu in a dialog takes Escape first and gives focus back to its trigger', async () => {
    const onSelect = vi.fn();
    render(Layers, { onSelect });
    const trigger = document.querySelector('[data-shell-menu-trigger]') as HTMLButtonElement;
    expect(trigger.textContent).toBe('English');
    await fireEvent.click(trigger);
    await Promise.resolve();
    const list = document.body.lastElementChild as HTMLElement;
    expect(list.getAttribute('role')).toBe('listbox');
    expect(trigger.getAttribute('aria-expanded')).toBe('true');
    expect(document.activeElement?.textContent).toBe('English');
    await esc();
    await Promise.resolve();
    expect(document.querySelector('[role=listbox]')).toBeNull();
    expect(screen.getAllByRole('dialog')).toHaveLength(1);
    expect(document.activeElement).toBe(trigger);

    await fireEvent.click(trigger);
    await Promise.resolve();
    await fireEvent.keyDown(document.activeElement!, { key: 'ArrowDown' });
    expect(document.activeElement?.textContent).toBe('Русский');
    await fireEvent.keyDown(document.activeElement!, { key: 'Enter' });
    expect(onSelect).toHaveBeenCalledWith('ru');
    expect(trigger.textContent).toBe('Русский');
    expect(document.querySelector('[role=listbox]')).toBeNull();
  });

  it('a dialog takes the focus as it opens and gives it back to its opener as it closes', async () => {
    render(Layers, { settingsOpen: false });
    const opener = screen.getByRole('button', { name: 'Open settings' });
    const openFrom = async (button: HTMLElement) => {
      button.focus();
      await fireEvent.click(button);
      await settle();
    };
    const focusedDialog = () => document.activeElement?.closest('[role=dialog]')?.getAttribute('aria-label');

    await openFrom(opener);
    expect(focusedDialog()).toBe('Settings');
    const feedback = screen.getByRole('button', { name: 'Feedback' });
    await openFrom(feedback);
    expect(focusedDialog()).toBe('Feedback');
    // Escape closes one layer at a time, each giving the focus back where it was.
    await esc();
    expect(document.activeElement).toBe(feedback);
    await esc();
    expect(document.activeElement).toBe(opener);
    // The close button does the same; a focus the user moved elsewhere meanwhile stays there.
    await openFrom(opener);
    await fireEvent.click(screen.getByRole('button', { name: 'Close settings' }));
    await settle();
    expect(document.activeElement).toBe(opener);
    await openFrom(opener);
    const elsewhere = document.body.appendChild(document.createElement('button'));
    elsewhere.focus();
    await fireEvent.click(screen.getByRole('button', { name: 'Close settings' }));
    await settle();
    expect(document.activeElement).toBe(elsewhere);
    elsewhere.remove();
  });

  it('Tab and Shift+Tab cycle inside the topmost dialog, whatever has the focus, and a menu keeps its place', async () => {
    render(Layers, { settingsOpen: true });
    const tab = async (shiftKey = false) => {
      // Shift+Tab as GTK may give it: the key unidentified, its place that of Tab.
      const key = shiftKey ? { key: 'Unidentified', code: 'Tab' } : { key: 'Tab', code: 'Tab' };
      await fireEvent.keyDown(document.activeElement ?? document.body, { ...key, shiftKey });
      await settle();
      return document.activeElement?.textContent?.trim() ?? '';
    };
    await settle();
    // Settings: its close button, the menu's trigger, then "Feedback"; round again, and back.
    expect([await tab(), await tab(), await tab(), await tab()]).toEqual(['×', 'English', 'Feedback', '×']);
    expect([await tab(true), await tab(true), await tab(true)]).toEqual(['Feedback', 'English', '×']);
    // From the page behind (the focus lost to the body) the next Tab comes back in.
    (document.activeElement as HTMLElement).blur();
    expect(await tab()).toBe('×');
    // A menu's list stands at its trigger: Tab goes on to the control after it.
    const trigger = document.querySelector<HTMLButtonElement>('[data-shell-menu-trigger]')!;
    await fireEvent.click(trigger);
    await settle();
    expect(document.activeElement?.getAttribute('role')).toBe('option');
    expect(await tab()).toBe('Feedback');
    // A dialog over it takes the cycle; closed, the settings have it again.
    await fireEvent.click(screen.getByRole('button', { name: 'Feedback' }));
    await settle();
    const inFeedback = () => document.activeElement?.closest('[role=dialog]')?.getAttribute('aria-label');
    await tab();
    expect([inFeedback(), await tab(), inFeedback()]).toEqual(['Feedback', '×', 'Feedback']);
    await fireEvent.click(screen.getByRole('button', { name: 'Close feedback' }));
    await settle();
    await tab();
    expect(inFeedback()).toBe('Settings');
  });

  it('the toast stays through an Escape that closes a dialog, and clears on its own', async () => {
    vi.useFakeTimers();
    render(Layers, { toast: 'Connected to Piano' });
    flushSync();
    await esc();
    expect(screen.queryAllByRole('dialog')).toHaveLength(0);
    expect(screen.getByRole('status').textContent).toContain('Connected to Piano');
    vi.advanceTimersByTime(3499);
    flushSync();
    expect(screen.queryByRole('status')).not.toBeNull();
    vi.advanceTimersByTime(1);
    await settle();
    expect(screen.queryByText('Connected to Piano')).toBeNull();
  });

  it('a replaced toast gets a full showing time of its own; Escape clears it when nothing else is open', async () => {
    vi.useFakeTimers();
    const r = render(Layers, { settingsOpen: false, toast: 'First' });
    vi.advanceTimersByTime(3000);
    await r.rerender({ toast: 'Second' });
    vi.advanceTimersByTime(3000);
    flushSync();
    expect(screen.getByRole('status').textContent).toContain('Second');
    vi.advanceTimersByTime(500);
    await settle();
    expect(screen.queryByText('Second')).toBeNull();
    await r.rerender({ toast: 'Third' });
    vi.advanceTimersByTime(3000);
    await r.rerender({ toast: 'Third' });
    vi.advanceTimersByTime(499);
    await settle();
    expect(screen.getByRole('status').textContent).toContain('Third');
    await esc();
    await settle();
    expect(screen.queryByText('Third')).toBeNull();
  });

  it('a toast with an action shows its own time; the action runs once and clears it', async () => {
    vi.useFakeTimers();
    const onAction = vi.fn();
    const r = render(ToastHost, { message: 'Removed from library', durationMs: 6000, actionLabel: 'Undo', onAction });
    vi.advanceTimersByTime(5999);
    flushSync();
    expect(screen.getByRole('status').textContent).toContain('Removed from library');
    await fireEvent.click(screen.getByRole('button', { name: 'Undo' }));
    await settle();
    expect(onAction).toHaveBeenCalledTimes(1);
    expect(screen.queryByText('Removed from library')).toBeNull();
    await r.rerender({ message: 'Removed from library' });
    vi.advanceTimersByTime(6000);
    await settle();
    expect(screen.queryByText('Removed from library')).toBeNull();
    expect(onAction).toHaveBeenCalledTimes(1);
  });
});

describe('error text', () => {
  it.each([
    ['an error with its raw text folded under the label', 'error', 'raw: socket', 'alert', 'Подробности'],
    ['a warning line without a raw text', 'warning', null, 'status', null]
  ] as const)('%s', (_name, tone, detail, role, label) => {
    const { container } = render(ErrorText, {
      props: { children: text('Bluetooth is not available'), tone, detail, detailLabel: 'Подробности' }
    });
    expect(screen.getByRole(role).textContent).toBe('Bluetooth is not available');
    const details = container.querySelector('details');
    expect(details?.querySelector('summary')?.textContent ?? null).toBe(label);
    expect(details?.querySelector('pre')?.textContent ?? null).toBe(detail);
    // Folded: the raw text is not part of what the message says.
    expect(details?.open ?? false).toBe(false);
  });
});
