// The sound and wired-MIDI commands through the real window, with ALSA
// pointed at a private configuration: first a file that captures what the
// synthesizer plays, then no usable device at all.
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, readFileSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { WindowSession, alsaConfig } from './harness.mjs';
import { pageEntryScript } from './page-entry.mjs';

const RATE = 48000;
const sleep = (ms) => new Promise((ok) => setTimeout(ok, ms));
const invoke = (app, cmd, args = {}) =>
  app.run(`return await window.__KEYLOFT_INTERNALS__.invoke(${JSON.stringify(cmd)}, ${JSON.stringify(args)})`);

// Strength of one frequency in a mono signal (Goertzel), relative to the signal's power.
function relativePower(samples, freq) {
  const k = (2 * Math.cos((2 * Math.PI * freq) / RATE));
  let s1 = 0, s2 = 0, energy = 0;
  for (const x of samples) {
    const s0 = x + k * s1 - s2;
    s2 = s1; s1 = s0; energy += x * x;
  }
  const power = s1 * s1 + s2 * s2 - k * s1 * s2;
  return energy === 0 ? 0 : power / (energy * samples.length / 2);
}

// Left channel of a 16-bit stereo capture, as numbers in [-1, 1).
function leftChannel(bytes) {
  const frames = Math.floor(bytes.length / 4);
  const left = new Float64Array(frames);
  for (let i = 0; i < frames; i++) left[i] = bytes.readInt16LE(i * 4) / 32768;
  return left;
}

// The pages' services test entry (with the sound module) as one script that sets
// `window.services`, for injecting into the window.
function soundModuleScript() {
  return pageEntryScript('e2e/services-page/main.ts', 'keyloftServices');
}

describe('sound to a capture file', { timeout: 180_000 }, () => {
  let app, dir, raw;
  before(async () => {
    dir = mkdtempSync(join(tmpdir(), 'keyloft-alsa-'));
    raw = join(dir, 'capture.raw');
    // The stream is opened on "default"; the capture is 16-bit stereo at 48 kHz whatever the stream asks.
    const env = alsaConfig(dir, `pcm.!default {
  type plug
  slave { pcm { type file slave.pcm "null" file "${raw}" format "raw" } format S16_LE rate ${RATE} channels 2 }
}
`);
    app = await WindowSession.start({ env });
  });
  after(async () => {
    await app?.stop();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  test('a note-on sounds 440 Hz for note 69 and all-off answers null', async () => {
    assert.deepEqual(await invoke(app, 'audio_ensure'), { value: true });
    assert.deepEqual(await invoke(app, 'audio_ensure'), { value: true }, 'a running stream is kept');
    const before = existsSync(raw) ? statSync(raw).size : 0;
    assert.deepEqual(await invoke(app, 'audio_note_on', { note: 69, velocity: 127 }), { value: null });
    await sleep(700);
    assert.deepEqual(await invoke(app, 'audio_all_off'), { value: null });
    await sleep(100);

    const left = leftChannel(readFileSync(raw).subarray(before));
    const frames = left.length;
    assert.ok(frames > RATE * 0.3, `only ${frames} frames captured`);
    // The loudest stretch holds the note.
    const window = left.subarray(Math.floor(frames * 0.1), Math.floor(frames * 0.1) + RATE / 4);
    const peak = window.reduce((m, x) => Math.max(m, Math.abs(x)), 0);
    assert.ok(peak > 0.05, `note too quiet: peak ${peak}`);
    const at440 = relativePower(window, 440);
    assert.ok(at440 > 0.3, `440 Hz carries ${at440} of the power`);
    assert.ok(at440 > 10 * relativePower(window, 415.3), 'the pitch is 440 Hz, not a semitone below');
  });

  test("the page's sound engine on native plays note 69 at 440 Hz and all-off silences it", async () => {
    await app.script(`${await soundModuleScript()}\nreturn true;`);
    const started = await app.run(`window.synth = window.services.sound.createSoundEngine('native'); return await window.synth.ensureRunning();`);
    assert.deepEqual(started, { value: true });
    const size = () => (existsSync(raw) ? statSync(raw).size : 0);
    const before = size();
    await app.run(`window.synth.noteOn(69, 127); return null;`);
    await sleep(700);
    await app.run(`window.synth.allOff(); return null;`);
    await sleep(600);
    const released = size();
    await sleep(300);
    const capture = readFileSync(raw);

    const note = leftChannel(capture.subarray(before, released));
    const window = note.subarray(Math.floor(note.length * 0.1), Math.floor(note.length * 0.1) + RATE / 4);
    const peak = window.reduce((m, x) => Math.max(m, Math.abs(x)), 0);
    assert.ok(peak > 0.05, `note too quiet: peak ${peak}`);
    assert.ok(relativePower(window, 440) > 0.3, `440 Hz carries ${relativePower(window, 440)} of the power`);

    const after = leftChannel(capture.subarray(released));
    assert.ok(after.length > RATE * 0.1, `only ${after.length} frames after all-off`);
    const rest = after.reduce((m, x) => Math.max(m, Math.abs(x)), 0);
    assert.ok(rest < 0.01, `still sounding after all-off: peak ${rest}`);
  });
});

describe('no usable sound or MIDI device', { timeout: 180_000 }, () => {
  let app, dir;
  before(async () => {
    dir = mkdtempSync(join(tmpdir(), 'keyloft-alsa-'));
    const env = alsaConfig(dir, 'pcm.!default { type hw card 99 }\nctl.!default { type hw card 99 }\n');
    app = await WindowSession.start({ env });
  });
  after(async () => {
    await app?.stop();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  test('sound commands answer the open failure; fire-and-forget ones still answer null', async () => {
    const ensure = await invoke(app, 'audio_ensure');
    assert.equal(typeof ensure.error, 'string');
    assert.ok(ensure.error.length > 0);
    assert.deepEqual(await invoke(app, 'audio_note_on', { note: 60, velocity: 100 }), { error: ensure.error });
    assert.deepEqual(await invoke(app, 'audio_note_off', { note: 60 }), { value: null });
    assert.deepEqual(await invoke(app, 'audio_all_off'), { value: null });
  });

  test('wired MIDI without a sequencer', async () => {
    assert.deepEqual(await invoke(app, 'midi_list_ports'), { error: 'MIDI support could not be initialized' });
    assert.deepEqual(await invoke(app, 'midi_send', { status: 144, data1: 60, data2: 100 }), {
      error: 'MIDI output not connected'
    });
  });
});
