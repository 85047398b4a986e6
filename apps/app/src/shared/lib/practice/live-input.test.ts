import { describe, expect, it } from 'vitest';
import type { MidiMessage } from '../instrument/types';
import { defaultSettings, type AppSettings } from '../settings/record';
import type { SoundEngine } from '../sound/types';
import { createLiveInput } from './live-input';
import { createRecordingController, NoteRecorder, normalizeVelocity, updateLivePitches } from './recorder';

const on = (note: number, velocity = 100): MidiMessage => ({
  type: 'noteon',
  note,
  velocity,
  channel: 0,
  timestamp: 0
});
const off = (note: number): MidiMessage => ({ type: 'noteoff', note, velocity: 0, channel: 0, timestamp: 0 });

describe('note recorder', () => {
  it('a re-struck note closes the first; a note held at stop closes at the stop time', () => {
    const r = new NoteRecorder();
    r.start(1000);
    r.noteOn(60, 127, 1000);
    r.noteOn(60, 64, 1500);
    r.noteOff(60, 2000);
    r.noteOn(62.7, 1, 2500);
    expect(r.stop(3000)).toEqual([
      { pitchMidi: 60, startTimeSeconds: 0, durationSeconds: 0.5, velocity: 1 },
      { pitchMidi: 60, startTimeSeconds: 0.5, durationSeconds: 0.5, velocity: 64 / 127 },
      { pitchMidi: 62, startTimeSeconds: 1.5, durationSeconds: 0.5, velocity: 1 }
    ]);
    expect(r.recording).toBe(false);
    expect(r.stop(4000)).toEqual([]);
  });

  it('a note pressed before the start and released after it records nothing', () => {
    const r = new NoteRecorder();
    r.noteOn(60, 100, 0);
    r.start(100);
    r.noteOff(60, 200);
    expect(r.stop(300)).toEqual([]);
  });

  it.each([
    [127, 1],
    [64, 64 / 127],
    [0, 0],
    [1, 1],
    [0.25, 0.25],
    [-3, 0],
    [Number.NaN, 0],
    [400, 1]
  ])('velocity %d records %d', (velocity, expected) => {
    expect(normalizeVelocity(velocity)).toBe(expected);
  });

  it('the controller reports stopped recordings only, and stopping none returns nothing', () => {
    let now = 0;
    const stopped: unknown[] = [];
    const rec = createRecordingController({ onStopped: (n) => stopped.push(n), timers: { now: () => now } });
    expect(rec.stopRecording()).toEqual([]);
    rec.startRecording();
    rec.noteOn(60, 100);
    now = 500;
    rec.discardRecording();
    expect(rec.recording).toBe(false);
    rec.startRecording();
    rec.noteOn(61, 127);
    now = 1500;
    expect(rec.stopRecording()).toEqual([{ pitchMidi: 61, startTimeSeconds: 0, durationSeconds: 1, velocity: 1 }]);
    expect(stopped).toHaveLength(1);
  });
});

describe('live pitches', () => {
  it('keeps press order without duplicates; velocity 0 is a release; unchanged lists are the same list', () => {
    let live = updateLivePitches([], on(64));
    live = updateLivePitches(live, on(60));
    const same = updateLivePitches(live, on(60));
    expect(same).toBe(live);
    expect(live).toEqual([64, 60]);
    expect(updateLivePitches(live, on(64, 0))).toEqual([60]);
    expect(updateLivePitches(live, off(67))).toBe(live);
  });
});

function setup(patch: Partial<AppSettings['audio']['device']> = {}, mode: Partial<AppSettings> = { mode: 'free' }) {
  const base = defaultSettings();
  const settings: AppSettings = {
    ...base,
    ...mode,
    audio: { ...base.audio, device: { ...base.audio.device, ...patch } }
  };
  const log: string[] = [];
  const connected = { value: false };
  let state = 'running';
  let release: (ok: boolean) => void = () => {};
  const synth = {
    get state() {
      return state;
    },
    noteOn: (n: number, v?: number) => log.push(`on ${n}${v === undefined ? '' : ` ${v}`}`),
    noteOff: (n: number) => log.push(`off ${n}`)
  } as unknown as SoundEngine;
  const judged: string[] = [];
  const score = {
    active: true,
    noteOn: (p: number) => void judged.push(`score on ${p}`),
    noteOff: (p: number) => void judged.push(`score off ${p}`)
  };
  const record = createRecordingController({ timers: { now: () => 0 } });
  const live = createLiveInput({
    getSettings: () => settings,
    synth,
    ensureDeviceAudio: () => new Promise<boolean>((ok) => (release = ok)),
    record,
    midiScore: score,
    instrumentConnected: () => connected.value
  });
  return {
    live,
    log,
    judged,
    connected,
    record,
    suspend: () => (state = 'suspended'),
    deviceReady: async (ok = true) => {
      release(ok);
      await new Promise((r) => setTimeout(r, 0));
    }
  };
}

describe('live input', () => {
  it('keysSatisfied needs every expected pitch held on the instrument', () => {
    const t = setup();
    expect(t.live.keysSatisfied([])).toBe(true);
    [64, 60, 67].forEach((n) => t.live.handleMidiNote(on(n)));
    expect(t.live.keysSatisfied([60, 64])).toBe(true);
    t.live.handleLiveClear();
    t.live.handleMidiNote(on(60));
    expect(t.live.keysSatisfied([60, 64])).toBe(false);
    t.live.onScreenKeyDown(64);
    expect(t.live.keysSatisfied([60, 64])).toBe(false);
  });

  it('without an instrument, a screen press in MIDI practice counts toward the target until it changes', () => {
    const t = setup({}, { mode: 'learn', learnSubmode: 'midi' });
    t.live.followTarget([60, 64]);
    t.live.onScreenKeyDown(60);
    t.live.onScreenKeyUp(60);
    expect(t.live.keysSatisfied([60, 64])).toBe(false);
    t.live.onScreenKeyDown(64);
    t.live.onScreenKeyUp(64);
    expect(t.live.keysSatisfied([60, 64])).toBe(true);
    expect(t.judged).toEqual(['score on 60', 'score on 64']);
    // A new target forgets the presses and releases them in the score, so they count once.
    t.live.followTarget([64]);
    expect(t.live.keysSatisfied([64])).toBe(false);
    expect(t.judged.slice(2)).toEqual(['score off 60', 'score off 64']);
    // A key still under the pointer keeps counting.
    t.live.onScreenKeyDown(67);
    t.live.followTarget([67]);
    expect(t.live.keysSatisfied([67])).toBe(true);
  });

  it.each([
    ['an instrument is connected', { mode: 'learn', learnSubmode: 'midi' } as const, true],
    ['outside MIDI practice', { mode: 'learn', learnSubmode: 'notes' } as const, false],
    ['in free play', { mode: 'free' } as const, false]
  ])('a screen press neither satisfies nor is judged when %s', (_, mode, connected) => {
    const t = setup({}, mode);
    t.connected.value = connected;
    t.live.followTarget([60]);
    t.live.onScreenKeyDown(60);
    expect(t.live.keysSatisfied([60])).toBe(false);
    expect(t.judged).toEqual([]);
  });

  it('echoes instrument notes on a running device with their velocity; a clear releases them', () => {
    const t = setup();
    t.live.handleMidiNote(on(60, 90));
    t.live.handleMidiNote(on(62, 0));
    t.live.handleLiveClear();
    expect(t.log).toEqual(['on 60 90', 'off 62', 'off 60']);
    expect(t.live.livePitches).toEqual([]);
  });

  it('with live MIDI to speakers off, notes are recorded and judged but never sound', () => {
    const t = setup({ ble: false }, { mode: 'learn', learnSubmode: 'midi' });
    t.record.startRecording();
    t.live.handleMidiNote(on(60));
    t.live.handleMidiNote(off(60));
    expect(t.log).toEqual([]);
    expect(t.judged).toEqual(['score on 60', 'score off 60']);
    expect(t.record.stopRecording()).toHaveLength(1);
  });

  // The notes and chords exercises hear the instrument themselves (exercises.svelte.test.ts).
  it.each([
    ['notes', []],
    ['chords', []],
    ['midi', ['score on 60']]
  ] as const)('in learn %s the note goes to the score only in MIDI practice', (learnSubmode, judged) => {
    const t = setup({}, { mode: 'learn', learnSubmode });
    t.live.handleMidiNote(on(60));
    expect(t.judged).toEqual(judged);
  });

  it('an instrument key released before the device is ready never sounds', async () => {
    const t = setup();
    t.suspend();
    t.live.handleMidiNote(on(60));
    t.live.handleMidiNote(off(60));
    await t.deviceReady();
    expect(t.log).toEqual(['off 60']);
  });

  it('a screen key released before the device is ready never sounds; one still held does', async () => {
    const t = setup();
    t.live.onScreenKeyDown(60);
    t.live.onScreenKeyUp(60);
    await t.deviceReady();
    t.live.onScreenKeyDown(62);
    await t.deviceReady();
    expect(t.log).toEqual(['off 60', 'on 62']);
  });

  it('screen clicks sound only with clicks on and the device not muted; releases go out even when muted', async () => {
    const t = setup({ muted: true });
    t.live.onScreenKeyDown(60);
    await t.deviceReady();
    t.live.onScreenKeyUp(60);
    expect(t.log).toEqual(['off 60']);
  });
});
