// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync } from 'svelte';
import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';
import { setUiPlatform } from '$shared/lib/platform';
import { createLearnNavigation } from './learn-navigation.svelte';
import { isPracticeView, keyboardAllowed } from './shell-form.svelte';
import ShellHost from './fixtures/ShellHost.svelte';
import ExerciseKeyboard from './ExerciseKeyboard.svelte';
import KeyboardGate from './KeyboardGate.svelte';

// The first render compiles the views; a machine busy with builds needs the room.
vi.setConfig({ testTimeout: 20_000 });

// A media query whose orientation the test turns.
let landscape = false;
const queries = new Set<(e: { matches: boolean }) => void>();
function turn(to: boolean) {
  landscape = to;
  for (const l of queries) l({ matches: to });
  flushSync();
}
beforeEach(() => {
  landscape = false;
  queries.clear();
  vi.stubGlobal('matchMedia', (q: string) => ({
    get matches() {
      return q === '(orientation: landscape)' ? landscape : false;
    },
    addEventListener: (_: string, l: (e: { matches: boolean }) => void) => queries.add(l),
    removeEventListener: (_: string, l: (e: { matches: boolean }) => void) => queries.delete(l)
  }));
  setUiPlatform('mobile');
});
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  setUiPlatform('desktop');
});

describe('practice view and keyboard rules', () => {
  it.each([
    [{ mode: 'free', learnHub: true, learnSubmode: 'midi', hasPiece: false }, true],
    [{ mode: 'library', learnHub: false, learnSubmode: 'notes', hasPiece: true }, false],
    [{ mode: 'learn', learnHub: true, learnSubmode: 'notes', hasPiece: true }, false],
    [{ mode: 'learn', learnHub: false, learnSubmode: 'chords', hasPiece: false }, true],
    [{ mode: 'learn', learnHub: false, learnSubmode: 'midi', hasPiece: false }, false],
    [{ mode: 'learn', learnHub: false, learnSubmode: 'midi', hasPiece: true }, true]
  ])('%o is a practice view: %s', (input, expected) => {
    expect(isPracticeView(input)).toBe(expected);
  });

  it('allows the keyboard everywhere but on a phone held upright', () => {
    expect([keyboardAllowed(false, false), keyboardAllowed(true, false), keyboardAllowed(true, true)]).toEqual([
      true,
      false,
      true
    ]);
  });
});

describe('mobile shell', () => {
  const shell = () => document.querySelector('main.shell') as HTMLElement;

  it('keeps the tab bar in portrait and gives way to a practice view held sideways', async () => {
    const { rerender } = render(ShellHost, { props: { mode: 'learn', learnSubmode: 'midi', hasPiece: false } });
    expect(shell().className).toContain('mobile');
    expect(document.querySelector('nav.tab-bar .tab')).toBeTruthy();
    turn(true);
    // Learn "midi" without a piece is not a practice view.
    expect(document.querySelector('nav.tab-bar')).toBeTruthy();
    await rerender({ mode: 'learn', learnSubmode: 'midi', hasPiece: true });
    expect(document.querySelector('nav.tab-bar')).toBeNull();
    expect(shell().classList.contains('shell--hide-tabs')).toBe(true);
    expect(shell().classList.contains('shell--learn-midi-piece')).toBe(true);
    turn(false);
    expect(document.querySelector('nav.tab-bar')).toBeTruthy();
    expect(shell().classList.contains('shell--hide-tabs')).toBe(false);
    turn(true);
    await rerender({ mode: 'learn', learnHub: true, learnSubmode: 'midi', hasPiece: true });
    expect(document.querySelector('nav.tab-bar')).toBeTruthy();
    // The desktop form never hides the tabs.
    await rerender({ mode: 'free' });
    expect(document.querySelector('nav.tab-bar')).toBeNull();
    setUiPlatform('desktop');
    flushSync();
    expect(document.querySelector('nav.tab-bar')).toBeTruthy();
  });

  it('drops its listeners when it goes away', () => {
    const { unmount } = render(ShellHost, { props: {} });
    expect(queries.size).toBe(1);
    unmount();
    expect(queries.size).toBe(0);
  });
});

describe('keyboard surroundings', () => {
  it('the gate shows the rotate hint on an upright phone and the keyboard sideways', () => {
    render(ExerciseKeyboard, {
      props: {
        connectHint: 'learn.notes.connectHint',
        connectHintBleOnly: 'learn.notes.connectHint.bleOnly',
        onOpenSoundSettings: () => {}
      }
    });
    expect(document.querySelector('.rotate-hint')?.textContent).toBe('Rotate the device to landscape');
    expect(document.querySelector('.keyboard')).toBeNull();
    expect(screen.queryByRole('button', { name: 'Sound settings' })).toBeNull();
    turn(true);
    expect(document.querySelector('.rotate-hint')).toBeNull();
    expect(screen.getByRole('img', { name: 'Piano keyboard from MIDI 21 to 108' })).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Sound settings' })).toBeTruthy();
  });

  it.each([
    [false, 0],
    [true, 1]
  ])('with allowClick %s key presses reach the handlers %i times', async (allowClick, calls) => {
    setUiPlatform('desktop');
    const onKeyDown = vi.fn();
    const onKeyUp = vi.fn();
    render(ExerciseKeyboard, {
      props: {
        allowClick,
        connected: true,
        connectHint: 'a',
        connectHintBleOnly: 'b',
        onKeyDown,
        onKeyUp,
        activeNotes: [60]
      }
    });
    const key = document.querySelector('[data-midi="60"]') as HTMLElement;
    expect(key.classList.contains('active')).toBe(true);
    expect(key.getAttribute('aria-label')).toBe('C4');
    expect(key.tabIndex).toBe(allowClick ? 0 : -1);
    await fireEvent.pointerDown(key, { pointerId: 1 });
    await fireEvent.pointerUp(key, { pointerId: 1 });
    expect([onKeyDown.mock.calls.length, onKeyUp.mock.calls.length]).toEqual([calls, calls]);
    if (calls) expect([onKeyDown.mock.calls[0][0], onKeyUp.mock.calls[0][0]]).toEqual([60, 60]);
    // Connected: no connect hint.
    expect(document.querySelector('.hint--connect')).toBeNull();
  });

  it('shows the connect hint for the transports there are and keeps the feedback line height', async () => {
    setUiPlatform('desktop');
    const onOpenConnect = vi.fn();
    const { rerender } = render(ExerciseKeyboard, {
      props: {
        usbMidiAvailable: false,
        connectHint: 'learn.notes.connectHint',
        connectHintBleOnly: 'learn.notes.connectHint.bleOnly',
        onOpenConnect
      }
    });
    const hint = document.querySelector('button.hint--connect') as HTMLButtonElement;
    expect(hint.textContent?.trim()).toMatch(/^Connect BLE MIDI/);
    await fireEvent.click(hint);
    expect(onOpenConnect).toHaveBeenCalledOnce();
    const feedback = () => document.querySelector('p.feedback') as HTMLElement;
    expect(feedback().textContent?.trim()).toBe('');
    expect(feedback().textContent).toContain('\u00a0');
    expect(feedback().getAttribute('aria-hidden')).toBe('true');
    await rerender({ feedback: 'Nice!', feedbackKind: 'hit' });
    expect(feedback().className).toContain('hit');
    expect(feedback().getAttribute('aria-hidden')).toBeNull();
  });

  it('a lone gate on the desktop form always shows its content', () => {
    setUiPlatform('desktop');
    render(KeyboardGate, { props: {} });
    expect(document.querySelector('.keyboard-gate')).toBeTruthy();
  });
});

describe('learn navigation', () => {
  function make(initialPlatform: 'desktop' | 'mobile', initialMode: 'learn' | 'free' = 'learn', piece = false) {
    let mobile = initialPlatform === 'mobile';
    let playing = false;
    const calls: string[] = [];
    const nav = createLearnNavigation({
      getIsMobile: () => mobile,
      getPlaying: () => playing,
      pause: () => calls.push('pause'),
      setLearnSubmode: (s) => calls.push(`submode:${s}`),
      handleMidiLoad: (_p, name) => calls.push(`load:${name}`),
      hasPiece: () => piece,
      initialPlatform,
      initialMode
    });
    return { nav, calls, setMobile: (m: boolean) => (mobile = m), setPlaying: (p: boolean) => (playing = p) };
  }

  it('opens at the hub only on a phone in learn mode', () => {
    expect(make('mobile').nav.learnHub).toBe(true);
    expect(make('desktop').nav.learnHub).toBe(false);
    expect(make('mobile', 'free').nav.learnHub).toBe(false);
  });

  it('on the hub "midi" opens only the pick sheet; a pick loads the piece and enters the view', () => {
    const { nav, calls } = make('mobile');
    nav.chooseLearnFromHub('midi');
    expect([nav.learnHub, nav.libraryPickOpen, calls]).toEqual([true, true, []]);
    nav.libraryPickOpen = false;
    expect(nav.learnHub).toBe(true);
    nav.chooseLearnFromHub('midi');
    nav.onLibraryPicked({} as never, 'song.mid');
    expect([nav.learnHub, nav.libraryPickOpen, calls]).toEqual([false, false, ['load:song.mid', 'submode:midi']]);
    nav.chooseLearnFromHub('chords');
    expect(calls.at(-1)).toBe('submode:chords');
  });

  it('with a piece loaded, "midi" opens its view with the pick sheet over it: closing the sheet keeps the piece', () => {
    const { nav, calls } = make('mobile', 'learn', true);
    nav.chooseLearnFromHub('midi');
    expect([nav.learnHub, nav.libraryPickOpen, calls]).toEqual([false, true, ['submode:midi']]);
    nav.libraryPickOpen = false;
    expect(nav.learnHub).toBe(false);
  });

  it('going back to the hub pauses a playing piece first', () => {
    const { nav, calls, setPlaying } = make('mobile');
    nav.enterLearnMidiDirect();
    expect(nav.learnHub).toBe(false);
    setPlaying(true);
    nav.libraryPickOpen = true;
    nav.backToLearnHub();
    expect([nav.learnHub, nav.libraryPickOpen, calls]).toEqual([true, false, ['pause']]);
  });

  it.each([
    ['desktop', 'mobile', 'learn', true],
    ['desktop', 'mobile', 'free', false],
    ['mobile', 'mobile', 'learn', false]
  ] as const)('the form resolving from %s to %s in mode %s shows the hub: %s', (from, to, mode, hub) => {
    const { nav, setMobile } = make('desktop', mode);
    setMobile(to === 'mobile');
    nav.onPlatformResolved(from, to, mode);
    expect(nav.learnHub).toBe(hub);
  });

  it('a mode change shows the hub only for learn on a phone and always closes the pick sheet', () => {
    const { nav, setMobile } = make('mobile');
    nav.libraryPickOpen = true;
    nav.onModeChanged('free');
    expect([nav.learnHub, nav.libraryPickOpen]).toEqual([false, false]);
    nav.onModeChanged('learn');
    expect(nav.learnHub).toBe(true);
    setMobile(false);
    nav.onModeChanged('learn');
    expect(nav.learnHub).toBe(false);
  });
});
