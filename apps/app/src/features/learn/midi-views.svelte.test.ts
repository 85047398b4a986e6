// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync } from 'svelte';
import { cleanup, fireEvent, render, screen, within } from '@testing-library/svelte';
import type { Phrase, Stage } from '$shared/lib/music';
import { dismissTopOverlay } from '$shared/lib/overlay';
import { setUiPlatform } from '$shared/lib/platform';
import { practiceFixture, steadyPiece } from './test-support/session';
import { loopText, phraseNumber, practiceButtonLabel, scoreLineText, tempoLabel } from './midi-texts';
import LearnMidiStage from './LearnMidiStage.svelte';
import LearnMidiToolbar from './LearnMidiToolbar.svelte';
import PhraseNavigator from './PhraseNavigator.svelte';
import TempoSelector from './TempoSelector.svelte';

const phrase = (i: number, stageId = 's0'): Phrase => ({
  id: `p${i}`,
  start: i * 4,
  end: i * 4 + 4,
  stageId,
  index: i
});
const stage = (i: number, phraseIds: string[]): Stage => ({ id: `s${i}`, start: 0, end: 1, phraseIds, index: i });
const PHRASES = [phrase(0), phrase(1), phrase(2, 's1')];
const STAGES = [stage(0, ['p0', 'p1']), stage(1, ['p2']), stage(2, ['gone'])];

// jsdom has no Web Animations: finish every animation at once.
Element.prototype.animate = function () {
  const a = { onfinish: null as null | (() => void), playState: 'finished', cancel() {}, finished: Promise.resolve() };
  queueMicrotask(() => a.onfinish?.());
  return a as unknown as Animation;
};
const settle = async () => {
  for (let i = 0; i < 5; i++) {
    await new Promise((r) => setTimeout(r, 0));
    flushSync();
  }
};

let landscape = true;
beforeEach(() => {
  landscape = true;
  vi.stubGlobal('matchMedia', () => ({
    get matches() {
      return landscape;
    },
    addEventListener() {},
    removeEventListener() {}
  }));
  setUiPlatform('desktop');
});
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  setUiPlatform('desktop');
});

describe('practice screen texts', () => {
  it.each([
    [[], null, null, '—'],
    [PHRASES, null, null, '1'],
    [PHRASES, 'p1', null, '2'],
    [PHRASES, 'missing', null, '1'],
    [PHRASES, null, 's1', '3'],
    [PHRASES, null, 's2', '—']
  ])('phrase number, case %#', (phrases, selectedPhraseId, selectedStageId, n) => {
    expect(phraseNumber({ phrases, stages: STAGES, selectedPhraseId, selectedStageId })).toBe(n);
  });

  it('words the loop, the score line, the tempo and the practice summary', () => {
    expect([loopText(true, 0, 4.125), loopText(true, null, 2), loopText(false, 0, 4)]).toEqual([
      'Loop 0.00–4.13',
      'Loop —–2.00',
      'Whole piece'
    ]);
    const score = { correct: 3, wrong: 1, misses: 2 };
    expect([scoreLineText(score, false), scoreLineText(score, true)]).toEqual([
      'Correct 3 · Wrong 1 · Misses 2',
      'Session summary — Correct 3 · Wrong 1 · Misses 2'
    ]);
    expect([0.5, 0.7, 1].map(tempoLabel)).toEqual(['50%', '70%', '100%']);
    const base = { phrases: PHRASES, stages: STAGES, selectedPhraseId: null, selectedStageId: null };
    expect(
      [
        { handMode: 'both', playbackRate: 1, activePreset: null, loopActive: false },
        {
          handMode: 'right',
          playbackRate: 0.6,
          activePreset: 'easy',
          waitForKeys: true,
          loopActive: true,
          selectedPhraseId: 'p1'
        },
        { handMode: 'left', playbackRate: 0.8, activePreset: null, loopActive: true, selectedStageId: 's1' },
        { handMode: 'both', playbackRate: 1, activePreset: 'hard', loopActive: true }
      ].map((i) => practiceButtonLabel({ ...base, ...i } as Parameters<typeof practiceButtonLabel>[0]))
    ).toEqual([
      'Practice. Both · 100%',
      'Practice. Right · 60% · Easy · Wait for keys: on · Phrase 2/3',
      'Practice. Left · 80% · Stage 2',
      'Practice. Both · 100% · Hard · Phrase loop'
    ]);
  });
});

describe('selectors and phrase navigator', () => {
  const navProps = (patch = {}) => ({
    phrases: PHRASES,
    stages: STAGES.slice(0, 1),
    selectedPhraseId: null,
    selectedStageId: null,
    loopStart: null,
    loopEnd: null,
    loopActive: false,
    ...patch
  });

  it('shows stage buttons only for more than one stage, and Clear only with a choice', async () => {
    const onSelectStage = vi.fn();
    const { rerender } = render(PhraseNavigator, { props: navProps({ onSelectStage }) });
    expect(screen.queryByRole('group', { name: 'Stages' })).toBeNull();
    expect(screen.getByTestId('phrase-label').textContent).toBe('Phrase 1/3');
    expect(screen.getByTestId('loop-text').textContent).toBe('Whole piece');
    expect(screen.queryByRole('button', { name: 'Clear' })).toBeNull();
    await rerender(navProps({ stages: STAGES, selectedStageId: 's1', loopActive: true, loopStart: 8, loopEnd: 12 }));
    const stages = within(screen.getByRole('group', { name: 'Stages' })).getAllByRole('button');
    expect(stages.map((b) => [b.textContent, b.getAttribute('aria-pressed')])).toEqual([
      ['Stage 1', 'false'],
      ['Stage 2', 'true'],
      ['Stage 3', 'false']
    ]);
    await fireEvent.click(stages[2]);
    expect(onSelectStage).toHaveBeenCalledWith('s2');
    expect(screen.getByTestId('phrase-label').textContent).toBe('Phrase 3/3');
    expect(screen.getByTestId('loop-text').textContent).toBe('Loop 8.00–12.00');
    expect(screen.getByRole('button', { name: 'Clear' })).toBeTruthy();
    await rerender(navProps({ phrases: [], stages: STAGES }));
    expect(screen.getByRole('button', { name: 'Previous phrase' }).hasAttribute('disabled')).toBe(true);
    expect(screen.getByRole('button', { name: 'Next phrase' }).hasAttribute('disabled')).toBe(true);
    expect(screen.getByRole('button', { name: 'Stage 1' }).hasAttribute('disabled')).toBe(true);
    expect(screen.getByTestId('phrase-label').textContent).toBe('Phrase —/0');
  });

  it('the tempo group offers 50% to 100%', async () => {
    render(TempoSelector, { props: { playbackRate: 0.8 } });
    const buttons = within(screen.getByRole('group', { name: 'Practice tempo' })).getAllByRole('button');
    expect(buttons.map((b) => b.textContent)).toEqual(['50%', '60%', '70%', '80%', '90%', '100%']);
    expect(buttons.filter((b) => b.classList.contains('active')).map((b) => b.textContent)).toEqual(['80%']);
    await fireEvent.click(buttons[0]);
    expect(buttons[0].classList.contains('active')).toBe(true);
  });
});

describe('learn "midi" screen', () => {
  it('without a piece offers to open one', async () => {
    const fx = practiceFixture();
    const onOpenLibrary = vi.fn();
    render(LearnMidiStage, {
      props: { settings: fx.settings, session: fx.session, caps: { nativeAudio: true, usbMidi: true }, onOpenLibrary }
    });
    const transport = screen.getByRole('toolbar', { name: 'Playback transport' });
    expect(
      within(transport)
        .getAllByRole('button')
        .map((b) => b.textContent)
    ).toEqual(['Open MIDI']);
    await fireEvent.click(
      within(screen.getByRole('region', { name: 'No MIDI loaded' })).getByRole('button', { name: 'Open MIDI' })
    );
    expect(onOpenLibrary).toHaveBeenCalledTimes(1);
  });

  it('plays, pauses into a summary, loops a phrase and follows hand and tempo choices', async () => {
    const fx = practiceFixture();
    fx.session.handleMidiLoad(steadyPiece(40), 'steady.mid');
    const props = () => ({ settings: fx.settings, session: fx.session, caps: { nativeAudio: true, usbMidi: true } });
    const { rerender } = render(LearnMidiStage, { props: props() });
    const score = () => screen.getByTestId('score-line');
    await fireEvent.click(screen.getByRole('button', { name: 'Play' }));
    fx.advance(500);
    flushSync();
    expect(fx.session.playing).toBe(true);
    expect(score().textContent?.trim()).toMatch(/^Correct 0 · Wrong 0 · Misses \d+$/);
    expect(score().getAttribute('aria-label')).toBe('Session score');
    await fireEvent.click(screen.getByRole('button', { name: 'Pause' }));
    expect(score().textContent?.trim()).toMatch(/^Session summary — Correct 0 · Wrong 0 · Misses \d+$/);
    expect(score().getAttribute('aria-label')).toBe('Session summary');
    await fireEvent.click(screen.getByRole('button', { name: 'Play' }));
    fx.advance(32);
    flushSync();
    expect(score().textContent?.trim()).toMatch(/^Correct/);
    await fireEvent.click(screen.getByRole('button', { name: 'Pause' }));

    const phrases = fx.session.segmentation!.phrases;
    expect(phrases.length).toBeGreaterThan(1);
    expect(screen.getByTestId('phrase-label').textContent).toBe(`Phrase 1/${phrases.length}`);
    await fireEvent.click(screen.getByRole('button', { name: 'Next phrase' }));
    expect(screen.getByTestId('phrase-label').textContent).toBe(`Phrase 1/${phrases.length}`);
    expect(screen.getByTestId('loop-text').textContent).toBe(
      `Loop ${phrases[0].start.toFixed(2)}–${phrases[0].end.toFixed(2)}`
    );

    await fireEvent.click(screen.getByRole('button', { name: 'Left' }));
    await fireEvent.click(screen.getByRole('button', { name: '70%' }));
    expect([fx.session.handMode, fx.session.playbackRate]).toEqual(['left', 0.7]);
    await fireEvent.click(screen.getByRole('button', { name: 'Easy' }));
    expect([fx.session.handMode, fx.session.playbackRate, fx.settings.playback.waitForKeys]).toEqual([
      'right',
      0.6,
      true
    ]);
    await rerender(props());
    expect(screen.getByRole('button', { name: 'Easy' }).getAttribute('aria-pressed')).toBe('true');
    expect(screen.getByRole('button', { name: 'Right' }).getAttribute('aria-pressed')).toBe('true');
  });

  it('holds at the first note with the wait hint while the keys are not held', async () => {
    const fx = practiceFixture((s) => ({ ...s, playback: { ...s.playback, waitForKeys: true } }));
    fx.session.handleMidiLoad(steadyPiece(10), 'steady.mid');
    render(LearnMidiStage, {
      props: { settings: fx.settings, session: fx.session, caps: { nativeAudio: true, usbMidi: true } }
    });
    await fireEvent.click(screen.getByRole('button', { name: 'Play' }));
    fx.advance(300);
    flushSync();
    expect(screen.getByText('Press the highlighted keys to continue')).toBeTruthy();
    expect(fx.session.currentTime).toBe(0);
    expect(document.querySelector('[data-midi="60"]')?.classList.contains('active')).toBe(true);
    fx.input.deliver({ type: 'noteon', note: 60, velocity: 90, channel: 0, timestamp: 0 });
    fx.advance(100);
    flushSync();
    expect(fx.session.currentTime).toBeGreaterThan(0);
    expect(screen.queryByText('Press the highlighted keys to continue')).toBeNull();
  });

  it('without an instrument, a click on the lit key releases the hold and counts; the toolbar shows the wait', async () => {
    const fx = practiceFixture();
    // Right hand 72 and 74 (at 0 and 1 s), left hand 48 and 50 between them.
    const notes = [72, 48, 74, 50].map((pitch, i) => ({
      pitch,
      onset: i * 0.5,
      duration: 0.4,
      velocity: 90,
      channel: 0
    }));
    fx.session.handleMidiLoad({ ...steadyPiece(2), notes }, 'hands.mid');
    const props = () => ({ settings: fx.settings, session: fx.session, caps: { nativeAudio: true, usbMidi: true } });
    const { rerender } = render(LearnMidiStage, { props: props() });
    expect(screen.queryByTestId('wait-for-keys')).toBeNull();
    await fireEvent.click(screen.getByRole('button', { name: 'Easy' }));
    await rerender(props());
    expect(screen.getByTestId('wait-for-keys').textContent).toBe('Wait for keys: on');
    await fireEvent.click(screen.getByRole('button', { name: 'Play' }));
    fx.advance(300);
    flushSync();
    expect(screen.getByText('Press the highlighted keys to continue')).toBeTruthy();
    expect(fx.session.currentTime).toBe(0);
    const key = document.querySelector('[data-midi="72"]')!;
    expect(key.classList.contains('active')).toBe(true);
    await fireEvent.pointerDown(key);
    await fireEvent.pointerUp(key);
    fx.advance(200);
    flushSync();
    expect(fx.session.currentTime).toBeGreaterThan(0);
    expect(screen.getByTestId('score-line').textContent?.trim()).toBe('Correct 1 · Wrong 0 · Misses 0');
  });

  it('shows the wait for keys turned on in the settings, with no preset chosen', () => {
    const fx = practiceFixture((s) => ({ ...s, playback: { ...s.playback, waitForKeys: true } }));
    fx.session.handleMidiLoad(steadyPiece(10), 'steady.mid');
    render(LearnMidiStage, {
      props: { settings: fx.settings, session: fx.session, caps: { nativeAudio: true, usbMidi: true } }
    });
    expect(screen.getByTestId('wait-for-keys').textContent).toBe('Wait for keys: on');
    expect(screen.getByRole('button', { name: 'Easy' }).getAttribute('aria-pressed')).toBe('false');
  });

  it.each([
    [true, 'Connect MIDI (BLE or USB) to send the file to the instrument'],
    [false, 'Connect BLE MIDI to send the file to the instrument']
  ])('asks to connect for the file on the instrument even when it is not heard (wired %s)', (usbMidi, text) => {
    const fx = practiceFixture((s) => ({
      ...s,
      playback: { ...s.playback, hearMidiFile: false },
      audio: { ...s.audio, piano: { ...s.audio.piano, file: true, muted: false } }
    }));
    const onOpenConnect = vi.fn();
    render(LearnMidiStage, {
      props: { settings: fx.settings, session: fx.session, caps: { nativeAudio: true, usbMidi }, onOpenConnect }
    });
    screen.getByRole('button', { name: text }).click();
    expect(onOpenConnect).toHaveBeenCalledTimes(1);
  });
});

describe('phone toolbar and practice sheet', () => {
  it('highlights the practice button after a hand choice, keeps it on reset, and closes on back', async () => {
    setUiPlatform('mobile');
    const fx = practiceFixture();
    fx.session.handleMidiLoad(steadyPiece(40), 'steady.mid');
    render(LearnMidiToolbar, { props: { session: fx.session, settings: fx.settings, onOpenSoundSettings: () => {} } });
    const practice = () => screen.getByRole('button', { name: /^Practice\./ });
    expect(practice().classList.contains('active')).toBe(false);
    expect(practice().getAttribute('aria-label')).toBe('Practice. Both · 100%');
    await fireEvent.click(practice());
    const sheet = screen.getByRole('dialog', { name: 'Practice options' });
    await fireEvent.click(within(sheet).getByRole('button', { name: 'Left' }));
    expect(fx.session.handMode).toBe('left');
    expect(dismissTopOverlay()).toBe(true);
    await settle();
    expect(screen.queryByRole('dialog', { name: 'Practice options' })).toBeNull();
    expect(dismissTopOverlay()).toBe(false);
    expect(practice().classList.contains('active')).toBe(true);
    expect(practice().getAttribute('aria-label')).toBe('Practice. Left · 100%');
    await fireEvent.click(screen.getByRole('button', { name: 'Reset' }));
    expect(practice().classList.contains('active')).toBe(true);
    expect(screen.getByRole('button', { name: 'Sound settings' })).toBeTruthy();
  });
});
