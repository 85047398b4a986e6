import { afterEach, describe, expect, it, vi } from 'vitest';
import type { Piece, PieceNote } from '../music/piece';
import { defaultSettings, type AppSettings } from '../settings/record';
import { createSoundEngine } from '../sound/engine';
import { InstrumentInput } from '../instrument';
import { FakeAudioContext, ManualFrames, ManualScheduler } from '../sound/test-support/fake-audio';
import { clampPlaybackRate, createPracticeTimeObserver } from './playback';
import { activeDifficultyPreset, createPracticeSession, difficultyPreset, DIFFICULTY_PRESETS } from './session';

const note = (pitch: number, onset: number, duration: number): PieceNote => ({
  pitch,
  onset,
  duration,
  velocity: 90,
  channel: 0
});
const pieceOf = (notes: PieceNote[], duration = Math.max(0, ...notes.map((n) => n.onset + n.duration))): Piece => ({
  name: 'test',
  duration,
  tempoBpm: 120,
  notes,
  ppq: 480,
  tempos: [],
  timeSignatures: []
});
const on = (n: number) => ({ type: 'noteon' as const, note: n, velocity: 100, channel: 0, timestamp: 0 });
const off = (n: number) => ({ type: 'noteoff' as const, note: n, velocity: 0, channel: 0, timestamp: 0 });
const flush = () => new Promise((ok) => setTimeout(ok, 0));

/** A context whose resume completes only when the test says so. */
class SlowContext extends FakeAudioContext {
  release: () => void = () => {};
  constructor() {
    super('suspended');
  }
  override resume() {
    this.resumeCalls += 1;
    return new Promise<void>((ok) => {
      this.release = () => {
        this.state = 'running';
        ok();
      };
    });
  }
}

function setup(
  patch: Partial<AppSettings> & { waitForKeys?: boolean } = {},
  ctx: FakeAudioContext = new FakeAudioContext()
) {
  const base = defaultSettings();
  let settings: AppSettings = {
    ...base,
    mode: 'learn',
    learnSubmode: 'midi',
    ...patch,
    playback: { waitForKeys: patch.waitForKeys ?? false, hearMidiFile: true }
  };
  settings = { ...settings, audio: { ...settings.audio, device: { ...settings.audio.device, engine: 'webaudio' } } };
  const frames = new ManualFrames();
  const practice: number[] = [];
  let wall = 1_000_000;
  const stored: AppSettings[] = [];
  const recordings: unknown[] = [];
  const input = new InstrumentInput();
  const session = createPracticeSession({
    getSettings: () => settings,
    setSettings: (s) => {
      stored.push(s);
      settings = s;
    },
    input,
    onRecordingStopped: (n) => recordings.push(n),
    timers: frames,
    scheduler: new ManualScheduler(frames),
    synth: createSoundEngine('webaudio', { audioContext: () => ctx }),
    reportPractice: (s) => practice.push(s),
    wallClock: () => wall
  });
  const advance = (ms: number) => {
    const end = frames.time + ms;
    while (frames.time < end) {
      const step = Math.min(16, end - frames.time);
      wall += step;
      frames.frame(step);
    }
  };
  return {
    session,
    input,
    frames,
    advance,
    practice,
    stored,
    recordings,
    settings: () => settings,
    setSettings: (s: AppSettings) => (settings = s)
  };
}

afterEach(() => vi.unstubAllGlobals());

describe('playback', () => {
  it('wait for keys holds the playhead until the expected key is held, and again when it is let go', async () => {
    const t = setup({ waitForKeys: true });
    t.session.handleMidiLoad(pieceOf([note(60, 0, 2), note(62, 3, 1)]), 'a.mid');
    await t.session.play();
    t.advance(500);
    expect(t.session.currentTime).toBe(0);
    expect(t.session.stalled).toBe(true);
    t.input.deliver(on(60));
    t.advance(500);
    expect(t.session.stalled).toBe(false);
    expect(t.session.currentTime).toBeCloseTo(0.5, 6);
    t.input.deliver(off(60));
    const heldAt = t.session.currentTime;
    t.advance(500);
    expect(t.session.stalled).toBe(true);
    expect(t.session.currentTime).toBe(heldAt);
  });

  it('a piece loaded again keeps its hand assignment and phrases; another piece works out its own', () => {
    const t = setup({});
    const piece = pieceOf([note(60, 0, 1), note(64, 1, 1)]);
    t.session.handleMidiLoad(piece, 'a.mid');
    const { handAssignment, segmentation } = t.session;
    expect(handAssignment).not.toBeNull();
    t.session.handleMidiLoad(piece, 'a.mid');
    expect(t.session.handAssignment).toBe(handAssignment);
    expect(t.session.segmentation).toBe(segmentation);
    t.session.handleMidiLoad(pieceOf([note(60, 0, 1), note(64, 1, 1)]), 'a.mid');
    expect(t.session.handAssignment).not.toBe(handAssignment);
    expect(t.session.segmentation).not.toBe(segmentation);
  });

  it('without an instrument, a click on the lit screen key releases the hold and counts as a hit', async () => {
    const t = setup({ waitForKeys: true });
    t.session.handleMidiLoad(pieceOf([note(60, 0, 1), note(64, 1, 1)]), 'a.mid');
    await t.session.play();
    t.advance(200);
    expect(t.session.stalled).toBe(true);
    t.session.onScreenKeyDown(60);
    t.advance(50);
    t.session.onScreenKeyUp(60);
    // The released click keeps counting for the whole note, up to the next one.
    t.advance(1000);
    const heldAt = t.session.currentTime;
    expect(heldAt).toBeGreaterThanOrEqual(1);
    expect(heldAt).toBeLessThan(1.05);
    expect(t.session.stalled).toBe(true);
    expect(t.session.midiScore).toEqual({ correct: 1, wrong: 0, misses: 0 });
    // The next note needs its own press: the first one is not counted twice.
    t.session.onScreenKeyDown(60);
    t.session.onScreenKeyUp(60);
    t.advance(100);
    expect(t.session.currentTime).toBe(heldAt);
    expect(t.session.midiScore).toEqual({ correct: 1, wrong: 1, misses: 0 });
    t.session.onScreenKeyDown(64);
    t.session.onScreenKeyUp(64);
    t.advance(100);
    expect(t.session.currentTime).toBeGreaterThan(heldAt);
    expect(t.session.midiScore).toEqual({ correct: 2, wrong: 1, misses: 0 });
  });

  it('with an instrument connected, a screen key does not release the hold nor count', async () => {
    const t = setup({ waitForKeys: true });
    t.input.connectionState = 'connected';
    t.session.handleMidiLoad(pieceOf([note(60, 0, 1)]), 'a.mid');
    await t.session.play();
    t.advance(100);
    t.session.onScreenKeyDown(60);
    t.advance(300);
    expect(t.session.stalled).toBe(true);
    expect(t.session.currentTime).toBe(0);
    expect(t.session.midiScore).toEqual({ correct: 0, wrong: 0, misses: 0 });
    t.input.deliver(on(60));
    t.advance(300);
    expect(t.session.stalled).toBe(false);
    expect(t.session.midiScore.correct).toBe(1);
  });

  it('wait for keys lets the playhead run through a rest', async () => {
    const t = setup({ waitForKeys: true });
    t.session.handleMidiLoad(pieceOf([note(60, 2, 1)]), 'a.mid');
    await t.session.play();
    t.advance(1000);
    expect(t.session.currentTime).toBeGreaterThan(0.9);
  });

  it.each([
    [0.75, 0.8],
    [0.3, 0.5],
    [1.4, 1],
    [0.64, 0.6],
    [Number.NaN, 1]
  ])('tempo %d is stored as %d', (rate, stored) => {
    expect(clampPlaybackRate(rate)).toBe(stored);
  });

  it('a tempo change while playing goes on from the playhead without a jump', async () => {
    const t = setup();
    t.session.handleMidiLoad(pieceOf([note(60, 0, 30)]), 'a.mid');
    await t.session.play();
    t.advance(10_000);
    const at = t.session.currentTime;
    t.session.playbackRate = 0.5;
    t.advance(2000);
    expect(t.session.currentTime).toBeCloseTo(at + 1, 2);
  });

  it('pause ends the score as a summary; play starts a new one from zero', async () => {
    const t = setup();
    t.session.handleMidiLoad(pieceOf([note(60, 0, 1), note(64, 1, 1)]), 'a.mid');
    await t.session.play();
    t.input.deliver(on(60));
    t.advance(100);
    expect(t.session.midiScore).toEqual({ correct: 1, wrong: 0, misses: 0 });
    t.session.pause();
    expect(t.session.midiScoreSessionEnded).toBe(true);
    expect(t.session.midiScore.correct).toBe(1);
    await t.session.play();
    expect(t.session.midiScoreSessionEnded).toBe(false);
    expect(t.session.midiScore).toEqual({ correct: 0, wrong: 0, misses: 0 });
  });

  it('reset inside a loop moves the playhead to the loop start and clears the score', async () => {
    const t = setup();
    const notes = Array.from({ length: 40 }, (_, i) => note(60 + (i % 5), i, 0.5));
    t.session.handleMidiLoad(pieceOf(notes, 40), 'a.mid');
    const phrase = t.session.segmentation!.phrases[1];
    t.session.selectPhrase(phrase.id);
    await t.session.play();
    t.advance(1500);
    t.session.reset();
    expect(t.session.currentTime).toBe(phrase.start);
    expect(t.session.playing).toBe(false);
    expect(t.session.midiScore).toEqual({ correct: 0, wrong: 0, misses: 0 });
    expect(t.session.midiScoreSessionEnded).toBe(false);
  });

  it('a phrase loop keeps playing from its start when it reaches its end', async () => {
    const t = setup();
    const notes = Array.from({ length: 40 }, (_, i) => note(60, i, 0.5));
    t.session.handleMidiLoad(pieceOf(notes, 40), 'a.mid');
    const phrase = t.session.segmentation!.phrases[0];
    t.session.selectPhrase(phrase.id);
    await t.session.play();
    t.advance((phrase.end - phrase.start) * 1000 + 500);
    expect(t.session.playing).toBe(true);
    expect(t.session.currentTime).toBeLessThan(phrase.start + 1);
  });

  it.each([
    [600, []],
    [1234, [1.234]]
  ])('playing for %d ms reports %j seconds of practice', (ms, reported) => {
    const got: number[] = [];
    const observer = createPracticeTimeObserver((s) => got.push(s));
    observer.observe(true, 5000);
    observer.observe(true, 5100);
    observer.observe(false, 5000 + ms);
    expect(got).toEqual(reported);
  });

  it('practice time runs from play to the end of the piece', async () => {
    const t = setup();
    t.session.handleMidiLoad(pieceOf([note(60, 0, 1.5)]), 'a.mid');
    await t.session.play();
    t.advance(2000);
    expect(t.session.playing).toBe(false);
    expect(t.practice).toHaveLength(1);
    expect(t.practice[0]).toBeGreaterThanOrEqual(1.5);
  });

  it('loading a piece while playing stops playback, clears the score and takes the new duration', async () => {
    const t = setup();
    t.session.handleMidiLoad(pieceOf([note(60, 0, 5)]), 'a.mid');
    await t.session.play();
    t.advance(1000);
    const gen = t.session.loadGen;
    t.session.handleMidiLoad(pieceOf([note(62, 0, 9)]), 'b.mid');
    expect(t.session.loadGen).toBe(gen + 1);
    expect([t.session.playing, t.session.currentTime, t.session.fileLabel]).toEqual([false, 0, 'b.mid']);
    expect(t.session.clock.duration).toBe(9);
    expect(t.frames.pending).toBe(0);
    expect(t.session.midiScoreSessionEnded).toBe(false);
  });

  it('a piece of length 0 stops on its first frame and ends the score', async () => {
    const t = setup();
    t.session.handleMidiLoad(pieceOf([], 0), 'empty.mid');
    await t.session.play();
    t.advance(16);
    expect(t.session.playing).toBe(false);
    expect(t.session.midiScoreSessionEnded).toBe(true);
    expect(t.frames.pending).toBe(0);
  });

  it('a pause while play waits for the sound device is kept', async () => {
    const ctx = new SlowContext();
    const t = setup({}, ctx);
    t.session.handleMidiLoad(pieceOf([note(60, 0, 5)]), 'a.mid');
    const playing = t.session.play();
    t.session.pause();
    ctx.release();
    await playing;
    t.advance(500);
    expect(t.session.playing).toBe(false);
    expect(t.session.currentTime).toBe(0);
    expect(t.frames.pending).toBe(0);
  });

  it('without any output that can sound, play does nothing', async () => {
    const ctx = new FakeAudioContext('suspended', () => undefined);
    const t = setup({}, ctx);
    t.session.handleMidiLoad(pieceOf([note(60, 0, 5)]), 'a.mid');
    await t.session.play();
    expect(t.session.playing).toBe(false);
    expect(t.session.audioBlocked).toBe(true);
  });

  it('the file sounds on the device while the playhead crosses its notes, and stops on pause', async () => {
    const ctx = new FakeAudioContext();
    const t = setup({}, ctx);
    t.session.handleMidiLoad(pieceOf([note(60, 0, 0.5), note(64, 0.25, 0.5)]), 'a.mid');
    await t.session.play();
    const fundamentals = () =>
      ctx.oscillators.filter((o) => o.frequency.value < 500).map((o) => Math.round(o.frequency.value));
    expect(fundamentals()).toEqual([262]);
    t.advance(300);
    expect(fundamentals()).toEqual([262, 330]);
    t.session.pause();
    expect(ctx.oscillators.every((o) => o.stopped.length > 0)).toBe(true);
  });
});

describe('practice session', () => {
  it.each(DIFFICULTY_PRESETS.map((p) => [p.id, p] as const))('preset %s', (id, preset) => {
    expect(difficultyPreset(id)).toBe(preset);
  });

  it('has the three presets in order with their values', () => {
    expect(DIFFICULTY_PRESETS.map((p) => [p.id, p.handMode, p.rate, p.waitForKeys])).toEqual([
      ['easy', 'right', 0.6, true],
      ['medium', 'both', 0.8, true],
      ['hard', 'both', 1, false]
    ]);
    expect(() => difficultyPreset('expert')).toThrow('Unknown difficulty preset: expert');
  });

  it('a preset shows as selected only while none of its values changed since it was applied', () => {
    const t = setup();
    const shown = () =>
      activeDifficultyPreset(
        t.session.lastDifficultyPresetId,
        t.session.handMode,
        t.session.playbackRate,
        t.settings().playback.waitForKeys
      );
    expect(shown()).toBeNull();
    t.session.applyDifficultyPreset('easy');
    expect([t.session.handMode, t.session.playbackRate, t.settings().playback.waitForKeys]).toEqual([
      'right',
      0.6,
      true
    ]);
    expect(shown()).toBe('easy');
    t.session.playbackRate = 0.7;
    expect(shown()).toBeNull();
    t.session.playbackRate = 0.6;
    expect(shown()).toBe('easy');
  });

  it('matching values without an applied preset select nothing; hard with wait for keys off stores nothing', () => {
    const t = setup();
    expect(activeDifficultyPreset(null, 'both', 1, false)).toBeNull();
    t.session.applyDifficultyPreset('hard');
    expect(t.stored).toEqual([]);
  });

  it('lights the sounding notes followed by the held ones', async () => {
    const t = setup();
    t.session.handleMidiLoad(pieceOf([note(60, 0, 2), note(64, 0, 2), note(67, 0, 2)]), 'a.mid');
    await t.session.play();
    t.advance(100);
    t.input.deliver(on(62));
    t.input.deliver(on(64));
    expect(t.session.activeNotes).toEqual([60, 64, 67, 62]);
  });

  it('dispose drops a running recording, stops the frames, releases every note and stops hearing the input', async () => {
    const ctx = new FakeAudioContext();
    const t = setup({ mode: 'free' }, ctx);
    t.session.handleMidiLoad(pieceOf([note(60, 0, 5)]), 'a.mid');
    await t.session.play();
    t.session.startRecording();
    t.session.onScreenKeyDown(60);
    await flush();
    t.advance(1500);
    t.session.dispose();
    expect(t.session.recording).toBe(false);
    expect(t.recordings).toEqual([]);
    expect(t.frames.pending).toBe(0);
    expect(t.practice).toHaveLength(1);
    expect(ctx.oscillators.every((o) => o.stopped.length > 0)).toBe(true);
    t.input.deliver(on(67));
    expect(t.session.livePitches).toEqual([]);
  });

  it('observers hear every change until removed; connection fields follow the live input', () => {
    const t = setup();
    let calls = 0;
    const off = t.session.subscribe(() => (calls += 1));
    t.input.connectionState = 'connected';
    expect(t.session.midiConnected).toBe(true);
    off();
    t.input.connectionState = 'disconnected';
    expect(calls).toBe(1);
  });
});
