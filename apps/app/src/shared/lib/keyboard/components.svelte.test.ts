// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { flushSync } from 'svelte';
import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';
import PianoKeyboard from './PianoKeyboard.svelte';
import FallingNotesRoll from './FallingNotesRoll.svelte';
import { setLocale } from '../i18n';

// The first render compiles the views; a machine busy with builds needs the room.
vi.setConfig({ testTimeout: 20_000 });

afterEach(() => cleanup());

const key = (midi: number) => document.querySelector(`[data-midi="${midi}"]`) as HTMLElement;
const tabStops = () =>
  [...document.querySelectorAll<HTMLElement>('[data-midi]')]
    .filter((k) => k.tabIndex === 0)
    .map((k) => Number(k.dataset.midi));

describe('PianoKeyboard', () => {
  it('draws 88 keys with captions on the Cs; active wins over hint', () => {
    render(PianoKeyboard, { props: { activeNotes: [60, 61], hintNotes: [60, 62, 63] } });
    expect(document.querySelectorAll('.key.white')).toHaveLength(52);
    expect(document.querySelectorAll('.key.black')).toHaveLength(36);
    expect([...document.querySelectorAll('.caption')].map((c) => c.textContent)).toEqual([
      'C1',
      'C2',
      'C3',
      'C4',
      'C5',
      'C6',
      'C7',
      'C8'
    ]);
    expect(
      [60, 61, 62, 63].map((m) => [key(m).classList.contains('active'), key(m).classList.contains('hint')])
    ).toEqual([
      [true, false],
      [true, false],
      [false, true],
      [false, true]
    ]);
    expect(screen.getByRole('img', { name: 'Piano keyboard from MIDI 21 to 108' })).toBeTruthy();
    // A keyboard without handlers does not react and keeps its keys out of the tab order.
    expect(tabStops()).toEqual([]);
    expect(key(61).getAttribute('aria-label')).toBe('C♯4');
    expect(key(61).style.left).toBe(`${((24 - 0.3) / 52) * 100}%`);
  });

  it('reports a press to the key it went down on, even when the pointer slides away', async () => {
    const onKeyDown = vi.fn();
    const onKeyUp = vi.fn();
    const captured: number[] = [];
    HTMLElement.prototype.setPointerCapture = function (id: number) {
      captured.push(id);
    };
    render(PianoKeyboard, { props: { startNote: 60, endNote: 72, onKeyDown, onKeyUp } });
    await fireEvent.pointerDown(key(64), { pointerId: 7 });
    await fireEvent.pointerCancel(key(64), { pointerId: 7 });
    expect(captured).toEqual([7]);
    expect([onKeyDown.mock.calls, onKeyUp.mock.calls]).toEqual([[[64]], [[64]]]);
  });

  it('is one tab stop that the arrows, Home and End move, with Space and Enter sounding the focused key', async () => {
    const calls: string[] = [];
    render(PianoKeyboard, {
      props: { onKeyDown: (m: number) => calls.push(`on ${m}`), onKeyUp: (m: number) => calls.push(`off ${m}`) }
    });
    expect(screen.getByRole('group', { name: 'Piano keyboard from MIDI 21 to 108' })).toBeTruthy();
    expect(tabStops()).toEqual([60]);
    key(60).focus();
    const focused = () => Number((document.activeElement as HTMLElement).dataset.midi);
    const walk: [string, number][] = [
      ['ArrowRight', 61],
      ['ArrowLeft', 60],
      ['ArrowLeft', 59],
      ['ArrowDown', 58],
      ['ArrowUp', 59],
      ['End', 108],
      ['ArrowRight', 108],
      ['Home', 21],
      ['ArrowLeft', 21]
    ];
    for (const [press, midi] of walk) {
      await fireEvent.keyDown(document.activeElement as HTMLElement, { key: press });
      expect([press, focused()]).toEqual([press, midi]);
    }
    flushSync();
    expect(tabStops()).toEqual([21]);
    expect(calls).toEqual([]);

    // Held keys sound once however long they repeat; the note goes off with the key that held it,
    // even after the focus moved on, and when the focus leaves the keyboard.
    const at = () => document.activeElement as HTMLElement;
    await fireEvent.keyDown(at(), { key: ' ' });
    await fireEvent.keyDown(at(), { key: ' ', repeat: true });
    await fireEvent.keyUp(at(), { key: ' ' });
    await fireEvent.keyDown(at(), { key: 'Enter' });
    await fireEvent.keyDown(at(), { key: 'ArrowRight' });
    await fireEvent.keyDown(at(), { key: ' ' });
    await fireEvent.keyUp(at(), { key: 'Enter' });
    await fireEvent.keyDown(at(), { key: 'Enter' });
    key(30).focus();
    const outside = document.body.appendChild(document.createElement('button'));
    outside.focus();
    outside.remove();
    expect(calls).toEqual(['on 21', 'off 21', 'on 21', 'off 21', 'on 22', 'off 22']);
  });

  it('moves the marks as the notes change and makes the keys again for a new range or new labels', async () => {
    const marks = () =>
      [...document.querySelectorAll<HTMLElement>('.key.active, .key.hint')].map(
        (k) => `${k.dataset.midi} ${k.classList.contains('active') ? 'active' : 'hint'}`
      );
    const view = render(PianoKeyboard, { props: { activeNotes: [60], hintNotes: [62], onKeyDown: () => {} } });
    expect(marks()).toEqual(['60 active', '62 hint']);
    await view.rerender({ activeNotes: [62, 64], hintNotes: [62, 65] });
    expect(marks()).toEqual(['62 active', '64 active', '65 hint']);
    await view.rerender({ activeNotes: [], hintNotes: [] });
    expect(marks()).toEqual([]);
    expect(tabStops()).toEqual([60]);

    // A new range keeps the marks that fall in it and the one tab stop.
    await view.rerender({ startNote: 48, endNote: 59, activeNotes: [50], keyAriaLabel: (m: number) => `key ${m}` });
    expect(document.querySelectorAll('[data-midi]')).toHaveLength(12);
    expect(marks()).toEqual(['50 active']);
    expect(tabStops()).toEqual([59]);
    expect(key(50).getAttribute('aria-label')).toBe('key 50');
  });

  it('a keyboard without handlers ignores the arrows and Space', async () => {
    render(PianoKeyboard, { props: { startNote: 60, endNote: 64 } });
    key(60).focus();
    await fireEvent.keyDown(key(60), { key: 'ArrowRight' });
    expect(document.activeElement).toBe(key(60));
  });

  it('a decorative keyboard is plain and hidden from assistive technology', async () => {
    const onKeyDown = vi.fn();
    render(PianoKeyboard, { props: { decorative: true, onKeyDown, startNote: 60, endNote: 64 } });
    expect(key(60).tagName).toBe('DIV');
    expect(key(60).hasAttribute('aria-label')).toBe(false);
    expect(document.querySelector('.keyboard')?.getAttribute('aria-hidden')).toBe('true');
    await fireEvent.pointerDown(key(60));
    expect(onKeyDown).not.toHaveBeenCalled();
  });
});

describe('FallingNotesRoll', () => {
  const notes = [
    { pitch: 60, onset: 1, duration: 1, velocity: 90, channel: 0 },
    { pitch: 48, onset: 2, duration: 0.5, velocity: 90, channel: 1 },
    { pitch: 10, onset: 0, duration: 1, velocity: 90, channel: 1 }
  ];

  it('moves one layer with the time and labels the playhead; setTime takes over from the property', async () => {
    const { component, rerender } = render(FallingNotesRoll, {
      props: { notes, noteHands: ['right', 'left', 'left'], handMode: 'right', currentTime: 1 }
    });
    const layer = document.querySelector('.layer') as HTMLElement;
    const bars = [...document.querySelectorAll('.bar')] as HTMLElement[];
    expect(bars).toHaveLength(2);
    expect(bars.map((b) => b.className.replace(/\s*svelte-\S+/g, ''))).toEqual(['bar right', 'bar left inactive']);
    expect(bars[0].style.top).toBe('50%');
    expect(layer.style.transform).toBe('translate(0, 25%)');
    expect(screen.getByRole('img').getAttribute('aria-label')).toBe(
      'Falling notes from MIDI 21 to 108, playhead at 1.00s'
    );
    component.setTime(2.5);
    expect(layer.style.transform).toBe('translate(0, 62.5%)');
    await rerender({ currentTime: 0 });
    flushSync();
    expect(layer.style.transform).toBe('translate(0, 62.5%)');
    expect(screen.getByRole('img').getAttribute('aria-label')).toContain('2.50s');
  });

  it('gives the moving layer its own compositor layer only after the first frame', () => {
    vi.useFakeTimers({ toFake: ['requestAnimationFrame', 'cancelAnimationFrame', 'setTimeout', 'clearTimeout'] });
    try {
      render(FallingNotesRoll, { props: { notes } });
      const layer = document.querySelector('.layer') as HTMLElement;
      expect(layer.classList.contains('lifted')).toBe(false);
      vi.advanceTimersToNextFrame();
      flushSync();
      // The frame's callback runs before that frame is drawn: the layer waits for the task after it.
      expect(layer.classList.contains('lifted')).toBe(false);
      vi.runOnlyPendingTimers();
      flushSync();
      expect(layer.classList.contains('lifted')).toBe(true);
    } finally {
      vi.useRealTimers();
    }
  });
});

describe('names in the language shown', () => {
  afterEach(() => setLocale('en'));

  it('names the keys by note and octave and follows a change of language with the keyboard and the roll', () => {
    render(PianoKeyboard, { props: { startNote: 21, endNote: 108 } });
    render(FallingNotesRoll, { props: { currentTime: 1 } });
    const roll = () => document.querySelector('.roll')?.getAttribute('aria-label');
    const keyboard = () => document.querySelector('.keyboard')?.getAttribute('aria-label');
    const names = () => [21, 60, 61, 70, 108].map((m) => key(m).getAttribute('aria-label'));
    expect([names(), keyboard(), roll()]).toEqual([
      ['A0', 'C4', 'C♯4', 'A♯4', 'C8'],
      'Piano keyboard from MIDI 21 to 108',
      'Falling notes from MIDI 21 to 108, playhead at 1.00s'
    ]);
    setLocale('ru');
    flushSync();
    expect([names(), keyboard(), roll()]).toEqual([
      ['A0', 'C4', 'C♯4', 'A♯4', 'C8'],
      'Клавиатура фортепиано от MIDI 21 до 108',
      'Падающие ноты MIDI 21–108, позиция 1.00 с'
    ]);
  });
});

describe('FallingNotesRoll over a long piece', () => {
  // 50 notes a second over 40 s: about 200 bars a stretch of the default look-ahead.
  const notes = Array.from({ length: 2000 }, (_, i) => ({
    pitch: 21 + ((i * 5) % 88),
    onset: i * 0.02,
    duration: 0.3,
    velocity: 90,
    channel: 0
  }));
  const shownIndexes = () =>
    [...document.querySelectorAll('.bar')].map((b) => Number((b as HTMLElement).dataset.index));
  // Notes whose bar meets the look-ahead [t, t + 4] are on screen.
  const onScreen = (t: number) => notes.flatMap((n, i) => (n.onset <= t + 4 && n.onset + n.duration >= t ? [i] : []));
  const inWindow = (index: number) =>
    notes.flatMap((n, i) => (n.onset + n.duration >= (index - 1) * 4 && n.onset < (index + 3) * 4 ? [i] : []));

  afterEach(() => vi.useRealTimers());

  it('brings the far bars in over a few frames in play, and shows a seek at once', () => {
    vi.useFakeTimers({ toFake: ['requestAnimationFrame', 'cancelAnimationFrame'] });
    const { component } = render(FallingNotesRoll, { props: { notes } });
    component.setTime(3.99);
    flushSync();
    expect(shownIndexes()).toEqual(inWindow(0));

    // Into the next stretch in play: nothing on screen goes missing and the far stretch follows.
    component.setTime(4.01);
    flushSync();
    const first = shownIndexes();
    expect(onScreen(4.01).filter((i) => !first.includes(i))).toEqual([]);
    expect(first).not.toEqual(inWindow(1));
    for (let frame = 0; frame < 6; frame++) {
      vi.advanceTimersToNextFrame();
      flushSync();
      expect(onScreen(4.01).filter((i) => !shownIndexes().includes(i))).toEqual([]);
    }
    expect(shownIndexes()).toEqual(inWindow(1));

    // A seek, forward or back, has the whole window at once, even while a step is catching up,
    // and the step's catching up stops.
    component.setTime(8.01);
    flushSync();
    expect(shownIndexes()).not.toEqual(inWindow(2));
    for (const [time, index] of [
      [30, 7],
      [1, 0]
    ]) {
      component.setTime(time);
      flushSync();
      expect(shownIndexes(), `at ${time} s`).toEqual(inWindow(index));
    }
    for (let frame = 0; frame < 3; frame++) vi.advanceTimersToNextFrame();
    flushSync();
    expect(shownIndexes()).toEqual(inWindow(0));
  });
});
