// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync } from 'svelte';
import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';
import { setUiPlatform } from '$shared/lib/platform';
import { InstrumentInput, type MidiMessage } from '$shared/lib/instrument';
import { createExerciseJudge, NEXT_TARGET_DELAY_MS } from './exercise-judge.svelte';
import {
  createChordsExercise,
  createNotesExercise,
  nextChordTarget,
  nextNoteTarget,
  type ChordsExercise,
  type NotesExercise
} from './exercises.svelte';
import NotesExercise_ from './NotesExercise.svelte';
import ChordsExercise_ from './ChordsExercise.svelte';
import LearnHub from './LearnHub.svelte';

const on = (note: number, velocity = 90): MidiMessage => ({ type: 'noteon', note, velocity, channel: 0, timestamp: 0 });
/** A fixed sequence of draws, repeating its last value. */
const draws = (...values: number[]) => {
  let i = 0;
  return () => values[Math.min(i++, values.length - 1)];
};
/** The draw that lands on a pitch of C4..B4. */
const drawFor = (pitch: number) => (pitch - 60 + 0.5) / 12;

beforeEach(() => {
  vi.useFakeTimers();
  vi.stubGlobal('matchMedia', () => ({ matches: true, addEventListener() {}, removeEventListener() {} }));
  setUiPlatform('desktop');
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

function press(ex: NotesExercise | ChordsExercise, ...pitches: number[]) {
  for (const p of pitches) ex.handleNote(on(p));
}
function release(ex: NotesExercise | ChordsExercise, ...pitches: number[]) {
  for (const p of pitches) ex.handleNote(on(p, 0));
}

describe('exercise judge', () => {
  it('turns events into feedback and calls the next target only after the delay', () => {
    const onHit = vi.fn();
    const judge = createExerciseJudge(() => ({
      hit: (e) => `hit ${e.pitches}`,
      wrong: (e) => `wrong ${e.pitches}`,
      miss: (e) => `miss ${e.pitches}`,
      onHit
    }));
    judge.setExpected([60, 64]);
    judge.noteOn(61);
    expect([judge.feedback, judge.feedbackKind, judge.live]).toEqual(['wrong 61', 'wrong', [61]]);
    judge.noteOn(60);
    judge.handleNote(on(64));
    expect([judge.feedback, judge.feedbackKind]).toEqual(['hit 60,64', 'hit']);
    expect(judge.summary).toEqual({ correct: 1, wrong: 1, misses: 0 });
    vi.advanceTimersByTime(NEXT_TARGET_DELAY_MS - 1);
    expect(onHit).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(onHit).toHaveBeenCalledTimes(1);
    // A note-on with velocity 0 is a release.
    judge.handleNote(on(61, 0));
    expect(judge.live).toEqual([60, 64]);
    // A new target clears the line; an unfinished one becomes a miss.
    judge.setExpected([62]);
    expect([judge.feedback, judge.feedbackKind]).toEqual([null, null]);
    judge.setExpected([65]);
    expect([judge.feedback, judge.summary.misses]).toEqual(['miss 62', 1]);
  });

  it('reset drops a pending next target and the counters', () => {
    const onHit = vi.fn();
    const judge = createExerciseJudge(() => ({ hit: () => '', wrong: () => '', miss: () => '', onHit }));
    judge.setExpected([60]);
    judge.noteOn(60);
    judge.resetSessionStats();
    vi.advanceTimersByTime(1000);
    expect(onHit).not.toHaveBeenCalled();
    expect([judge.summary, judge.live]).toEqual([{ correct: 0, wrong: 0, misses: 0 }, []]);
  });
});

describe('notes exercise', () => {
  it('walks the scale from F4 after successive hits, wrapping after B4', () => {
    const ex = createNotesExercise();
    ex.reset();
    ex.progression = 'scale';
    const seen = [ex.target];
    for (let i = 0; i < 8; i++) {
      press(ex, ex.target);
      expect(ex.judge.feedback).toBe(`Correct — ${['F4', 'F#4', 'G4', 'G#4', 'A4', 'A#4', 'B4', 'C4'][i]}`);
      release(ex, ex.target);
      vi.advanceTimersByTime(NEXT_TARGET_DELAY_MS);
      seen.push(ex.target);
    }
    expect(seen).toEqual([65, 66, 67, 68, 69, 70, 71, 60, 61]);
    expect(ex.judge.summary).toEqual({ correct: 8, wrong: 0, misses: 0 });
  });

  it('counts the hit and the wrong note once when a wrong key is held with the target', () => {
    const ex = createNotesExercise();
    ex.reset();
    press(ex, 50);
    expect(ex.judge.feedback).toBe('Wrong — D3');
    press(ex, 65);
    expect(ex.judge.feedback).toBe('Correct — F4');
    expect(ex.judge.summary).toEqual({ correct: 1, wrong: 1, misses: 0 });
    expect(ex.litKeys).toEqual([65, 50]);
  });

  it.each([
    ['unanswered', false, 1],
    ['after a hit', true, 0]
  ])('skip %s adds %#: misses', (_, hit, misses) => {
    const ex = createNotesExercise({ random: draws(drawFor(62), drawFor(67)) });
    ex.reset();
    if (hit) press(ex, 65);
    ex.skip();
    expect(ex.target).toBe(62);
    expect(ex.judge.summary.misses).toBe(misses);
    // The hit's own next target no longer fires after the skip.
    vi.advanceTimersByTime(NEXT_TARGET_DELAY_MS * 2);
    expect(ex.target).toBe(62);
  });

  it('random draws avoid the current note, keeping the last of 20 equal draws', () => {
    expect(nextNoteTarget(65, 'random', draws(drawFor(65), drawFor(65), drawFor(70)))).toBe(70);
    const always = vi.fn(() => drawFor(65));
    expect(nextNoteTarget(65, 'random', always)).toBe(65);
    expect(always).toHaveBeenCalledTimes(20);
    expect(nextNoteTarget(71, 'scale', Math.random)).toBe(60);
  });

  it('on-screen keys sound and count only when allowed', () => {
    let allow = false;
    const down = vi.fn();
    const ex = createNotesExercise({ allowClick: () => allow, onClickDown: down });
    ex.reset();
    ex.keyDown(65);
    expect([down.mock.calls.length, ex.judge.summary.correct, ex.litKeys]).toEqual([0, 0, [65]]);
    allow = true;
    ex.keyDown(65);
    expect([down.mock.calls, ex.judge.summary.correct]).toEqual([[[65]], 1]);
  });
});

describe('chords exercise', () => {
  it('needs every chord note held, and names the chord', () => {
    const ex = createChordsExercise({ random: draws(drawFor(62), 0.5) });
    ex.reset();
    expect([ex.chord, ex.pitches]).toEqual([{ root: 60, quality: 'maj' }, [60, 64, 67]]);
    press(ex, 60, 64);
    expect(ex.judge.feedbackKind).toBeNull();
    press(ex, 63);
    expect(ex.judge.feedback).toBe('Wrong — D#4');
    press(ex, 67);
    expect(ex.judge.feedback).toBe('Correct — C maj');
    vi.advanceTimersByTime(NEXT_TARGET_DELAY_MS);
    expect([ex.chord, ex.pitches]).toEqual([{ root: 62, quality: 'min' }, [62, 65, 69]]);
    expect(ex.litKeys).toEqual([62, 65, 69, 60, 63, 64, 67]);
  });

  it('a chord already held when it becomes the target is an immediate hit', () => {
    const ex = createChordsExercise({ random: draws(drawFor(62), 0, drawFor(60), 0) });
    ex.reset();
    ex.skip();
    expect(ex.chord).toEqual({ root: 62, quality: 'maj' });
    press(ex, 60, 64, 67);
    ex.skip();
    expect(ex.judge.feedback).toBe('Correct — C maj');
    expect(ex.judge.summary).toEqual({ correct: 1, wrong: 3, misses: 2 });
  });

  it('the next chord differs in root or quality unless 40 draws fail', () => {
    const current = { root: 60, quality: 'maj' as const };
    expect(nextChordTarget(current, draws(drawFor(60), 0, drawFor(60), 0.5))).toEqual({ root: 60, quality: 'min' });
    const same = vi.fn(() => (same.mock.calls.length % 2 === 1 ? drawFor(60) : 0));
    expect(nextChordTarget(current, same)).toEqual(current);
    expect(same).toHaveBeenCalledTimes(80);
  });
});

describe('exercise screens', () => {
  it('the notes screen judges screen keys with its texts and stops its timer when it goes', async () => {
    const onClickDown = vi.fn();
    const input = new InstrumentInput();
    const { unmount } = render(NotesExercise_, {
      props: { allowClick: true, onClickDown, random: () => drawFor(62), input }
    });
    expect(screen.getByTestId('exercise-target').textContent).toBe('F4');
    expect(screen.getByText('Targets: C4–B4 · keyboard shows full range')).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Connect MIDI (BLE or USB) to play the target note' })).toBeTruthy();
    const key = (n: number) => document.querySelector(`[data-midi="${n}"]`) as HTMLElement;
    await fireEvent.pointerDown(key(64), { pointerId: 1 });
    await fireEvent.pointerUp(key(64), { pointerId: 1 });
    expect(screen.getByRole('status').textContent?.trim()).toBe('Wrong — E4');
    await fireEvent.pointerDown(key(65), { pointerId: 1 });
    expect(screen.getByRole('status').textContent?.trim()).toBe('Correct — F4');
    expect(screen.getByText('Correct 1')).toBeTruthy();
    expect(screen.getByText('Wrong 1')).toBeTruthy();
    expect(onClickDown.mock.calls).toEqual([[64], [65]]);
    expect(key(65).classList.contains('active')).toBe(true);
    vi.advanceTimersByTime(NEXT_TARGET_DELAY_MS);
    flushSync();
    expect(screen.getByTestId('exercise-target').textContent).toBe('D4');
    // Instrument notes arrive from the live input.
    input.deliver(on(50));
    input.deliver(on(62));
    flushSync();
    expect(screen.getByText('Wrong 2')).toBeTruthy();
    expect(screen.getByText('Correct 2')).toBeTruthy();
    // Leaving right after a hit drops the pending next target.
    expect(vi.getTimerCount()).toBe(1);
    unmount();
    expect(vi.getTimerCount()).toBe(0);
  });

  it('the chords screen judges the instrument and stops hearing it when it goes', () => {
    const input = new InstrumentInput();
    let listening = 0;
    const subscribe = input.subscribeNotes.bind(input);
    input.subscribeNotes = (listener) => {
      const off = subscribe(listener);
      listening++;
      return () => (listening--, off());
    };
    const { unmount } = render(ChordsExercise_, { props: { random: draws(drawFor(69), 0.9), input } });
    expect(screen.getByTestId('exercise-target').textContent).toBe('C maj');
    for (const p of [60, 64, 67]) input.deliver(on(p));
    flushSync();
    expect(screen.getByText('Correct 1')).toBeTruthy();
    expect(listening).toBe(1);
    unmount();
    expect(listening).toBe(0);
  });

  it('the chords screen shows the chord and its notes, and Skip counts nothing shown', async () => {
    render(ChordsExercise_, { props: { usbMidiAvailable: false, random: draws(drawFor(69), 0.9) } });
    expect(screen.getByTestId('exercise-target').textContent).toBe('C maj');
    expect(screen.getByTestId('chord-notes').textContent).toBe('C4 · E4 · G4');
    expect(screen.getByText('Roots: C4–B4 · maj / min / 7 · root position')).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Connect BLE MIDI to play the target chord' })).toBeTruthy();
    await fireEvent.click(screen.getByRole('button', { name: 'Skip' }));
    expect(screen.getByTestId('exercise-target').textContent).toBe('A 7');
    expect(screen.getByTestId('chord-notes').textContent).toBe('A4 · C#5 · E5 · G5');
    expect(screen.getByText('Wrong 0')).toBeTruthy();
  });

  it('the chords screen builds a chord from screen keys pressed in turn', async () => {
    const onClickUp = vi.fn();
    render(ChordsExercise_, { props: { allowClick: true, onClickUp, random: draws(drawFor(62), 0) } });
    const key = (n: number) => document.querySelector(`[data-midi="${n}"]`) as HTMLElement;
    const click = async (n: number) => {
      await fireEvent.pointerDown(key(n), { pointerId: 1 });
      await fireEvent.pointerUp(key(n), { pointerId: 1 });
    };
    const held = () => [...document.querySelectorAll('.chord-note.held')].map((e) => e.textContent);
    await click(60);
    await click(64);
    expect(held()).toEqual(['C4', 'E4']);
    expect(screen.queryByRole('status')).toBeNull();
    // A note outside the chord is wrong and starts the chord again.
    await click(62);
    expect(screen.getByRole('status').textContent?.trim()).toBe('Wrong — D4');
    expect(held()).toEqual([]);
    for (const n of [60, 64, 67]) await click(n);
    expect(screen.getByRole('status').textContent?.trim()).toBe('Correct — C maj');
    expect(screen.getByText('Correct 1')).toBeTruthy();
    expect(screen.getByText('Wrong 1')).toBeTruthy();
    // Every click still stops its own sound at once.
    expect(onClickUp.mock.calls.flat()).toEqual([60, 64, 62, 60, 64, 67]);
    // A click between the hit and the next chord is not carried into it.
    await click(62);
    vi.advanceTimersByTime(NEXT_TARGET_DELAY_MS);
    flushSync();
    expect(screen.getByTestId('exercise-target').textContent).toBe('D maj');
    expect(held()).toEqual([]);
    expect(screen.getByText('Correct 1')).toBeTruthy();
  });

  it('an instrument still needs the chord held at once', () => {
    const ex = createChordsExercise({ allowClick: () => true });
    ex.reset();
    press(ex, 60);
    release(ex, 60);
    press(ex, 64, 67);
    expect(ex.judge.feedbackKind).toBeNull();
    expect(ex.judge.summary.correct).toBe(0);
  });

  it('the hub offers three modes', async () => {
    const onChoose = vi.fn();
    render(LearnHub, { props: { onChoose } });
    expect(screen.getByRole('region', { name: 'Choose learn mode' })).toBeTruthy();
    for (const name of ['Notes', 'Chords', 'MIDI file']) await fireEvent.click(screen.getByRole('button', { name }));
    expect(onChoose.mock.calls).toEqual([['notes'], ['chords'], ['midi']]);
  });
});
