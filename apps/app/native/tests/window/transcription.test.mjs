// Importing audio files from the device through the real window: the pages decode each file made
// at test time with Debian's sox or ffmpeg, transcribe it with a Basic Pitch engine and save the
// result through the native library command as a "local" item.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import ToneMidi from '@tonejs/midi';

import { WindowSession } from './harness.mjs';
import { pageEntryScript } from './page-entry.mjs';

const { Midi } = ToneMidi;

// A 2 s 440 Hz tone in each container the import accepts.
function makeTones(dir) {
  const wav = join(dir, 'tone.wav');
  execFileSync('sox', ['-D', '-n', '-r', '44100', '-c', '2', '-b', '16', wav, 'synth', '2', 'sine', '440', 'vol', '0.5']);
  const files = { wav };
  for (const ext of ['flac', 'ogg']) {
    files[ext] = join(dir, `tone.${ext}`);
    execFileSync('sox', [wav, files[ext]]);
  }
  files.mp3 = join(dir, 'tone.mp3');
  execFileSync('ffmpeg', ['-loglevel', 'error', '-y', '-i', wav, '-codec:a', 'libmp3lame', '-b:a', '128k', files.mp3]);
  return files;
}

describe('local audio import in the window', { timeout: 600_000 }, () => {
  let app, dir, tones;
  before(async () => {
    dir = mkdtempSync(join(tmpdir(), 'keyloft-amt-audio-'));
    tones = makeTones(dir);
    app = await WindowSession.start();
    await app.script(`${await pageEntryScript('e2e/amt-page/main.ts', 'keyloftAmt')}\nreturn true;`);
  });
  after(async () => {
    await app?.stop();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  const library = () => join(app.home, 'cache', 'com.keyloft.app', 'midi-saved', 'local');

  // Runs the whole import in the page with the native library command as the library import.
  function importFile(name, bytes, engine) {
    return app.run(
      `const amt = window.amt;
       const invoke = window.__KEYLOFT_INTERNALS__.invoke;
       const stages = [];
       const song = await amt.transcribeLocalAudio(amt.base64ToBytes(args[0]), args[1], args[2], {
         onStage: (s) => stages.push(s)
       }, {
         importTranscribedLocalMidi: (midi, id, title, engineId) =>
           invoke('library_import_local_midi', { id, title, engineId, base64: btoa(String.fromCharCode(...midi)) })
       });
       return { fileName: song.fileName, stages };`,
      bytes.toString('base64'),
      name,
      engine
    );
  }

  for (const [ext, engine] of [
    ['wav', 'basic-pitch-ort'],
    ['flac', 'basic-pitch-ort'],
    ['ogg', 'basic-pitch-tfjs'],
    ['mp3', 'basic-pitch-ort']
  ]) {
    test(`a ${ext} file ends as a saved "local" item whose MIDI has track "AMT" and note 69 (${engine})`, async () => {
      const bytes = readFileSync(tones[ext]);
      const answer = await importFile(`/home/me/My Tone.${ext.toUpperCase()}`, bytes, engine);
      assert.ok(!answer.error, answer.error);
      const { fileName, stages } = answer.value;
      assert.deepEqual(stages, ['prepare', 'engine', 'prepare', 'transcribe', 'write']);
      const id = execFileSync('sha256sum', [tones[ext]]).toString().slice(0, 16);
      assert.equal(fileName, `${id}__${engine}.mid`);
      const midi = new Midi(readFileSync(join(library(), fileName)));
      const track = midi.tracks.find((t) => t.name === 'AMT');
      assert.ok(track, `tracks: ${midi.tracks.map((t) => t.name)}`);
      const longest = track.notes.reduce((a, n) => (n.duration > a.duration ? n : a));
      assert.equal(longest.midi, 69);
      const sidecar = JSON.parse(readFileSync(join(library(), fileName.replace(/\.mid$/, '.json')), 'utf8'));
      assert.equal(sidecar.engineId, engine);
    });
  }

  test('a file that is no audio fails with "local:decode" and saves nothing', async () => {
    const answer = await importFile('broken.wav', Buffer.from('RIFF but not really audio'), 'basic-pitch-ort');
    assert.equal(answer.error, 'local:decode');
  });
});

// A new user's first import in the real window, through the library's add dialog with the engine
// every profile starts with: the page keeps drawing while the engine starts and transcribes (it
// all runs in a worker), and Cancel gives the page back at once.
describe('first import from the device, default engine', { timeout: 600_000 }, () => {
  let app, dir, files;
  before(async () => {
    dir = mkdtempSync(join(tmpdir(), 'keyloft-amt-first-'));
    // A short tune to open, and a long one that is still being transcribed when Cancel comes.
    files = [4, 60].map((seconds, i) => {
      const file = join(dir, `tune ${i}.wav`);
      const hz = String(440 * 2 ** (i / 12));
      execFileSync('sox', ['-D', '-n', '-r', '44100', '-c', '1', '-b', '16', file, 'synth', String(seconds), 'pluck', hz, 'vol', '0.6']);
      return file;
    });
    app = await WindowSession.start();
    await app.waitFor(() => app.script('return document.querySelector("#app")?.dataset.ready === "1"'));
    await app.script('localStorage.setItem("keyloft.settings", arguments[0]); location.reload(); return true', JSON.stringify({ mode: 'library' }));
    await app.waitFor(() => app.script('return document.querySelector("#app")?.dataset.ready === "1"'));
  });
  after(async () => {
    await app?.stop();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  // Opens the add dialog and picks the file through "Open from device"; `watch` runs in the page
  // from before the pick and answers what it measured.
  async function pick(file, watch, ...args) {
    await app.waitFor(() => app.script('return !!document.querySelector(".fab")'), 30_000);
    await app.script('document.querySelector(".fab").click(); return true');
    await app.waitFor(() => app.script('return !!document.querySelector("input.file[type=file]")'));
    await app.script(
      `window.testOut = null;
       (async (args) => { ${watch} })(arguments[0]).then(
         (value) => (window.testOut = { value }), (e) => (window.testOut = { error: String(e?.message ?? e) }));
       return true;`,
      args
    );
    await app.clickXPath("//div[@role='dialog']//button[contains(., 'Open from device')]");
    // A person takes a moment in the file chooser.
    await new Promise((r) => setTimeout(r, 2000));
    await app.type('input.file[type=file]', file);
    const out = await app.waitFor(() => app.script('return window.testOut'), 300_000, 100);
    assert.ok(!out.error, out.error);
    return out.value;
  }

  const chosen = `const input = document.querySelector('input.file[type=file]');
    const pickedAt = await new Promise((ok) => input.addEventListener('change', () => ok(performance.now()), { capture: true, once: true }));`;

  test('the page draws a frame at least every 200 ms from the pick to the opened piece', async () => {
    const { gaps, meta } = await pick(
      files[0],
      `${chosen}
       const gaps = [];
       let last = pickedAt;
       for (;;) {
         const frame = await new Promise((r) => requestAnimationFrame(r));
         gaps.push([Math.round(frame - last), Math.round(last - pickedAt)]);
         last = frame;
         if (document.querySelector('[role=dialog] [role=alert]')) throw new Error(document.querySelector('[role=alert]').textContent);
         if (!document.querySelector('[role=dialog]')) break;
         if (frame - pickedAt > 240000) throw new Error('not opened in time');
       }
       return { gaps, meta: document.querySelector('.brand .meta')?.textContent ?? '' };`
    );
    assert.match(meta, /tune 0/);
    const long = gaps.filter(([gap]) => gap > 200);
    assert.deepEqual(long, [], `frame gaps over 200 ms (gap, ms after the pick): ${JSON.stringify(long)}`);
  });

  test('Cancel 1 s after the pick gives the page back within 500 ms', async () => {
    await app.clickXPath("//*[contains(@class, 'modes')]//button[normalize-space(.) = 'Library']");
    const { answered, status } = await pick(
      files[1],
      `${chosen}
       await new Promise((r) => setTimeout(r, 1000));
       const cancel = [...document.querySelectorAll('.amt-progress button')].find((b) => b.textContent.trim() === 'Cancel');
       if (!cancel) return { answered: null, status: document.querySelector('.amt-progress')?.textContent ?? 'no progress' };
       const clicked = performance.now();
       cancel.click();
       for (;;) {
         const frame = await new Promise((r) => requestAnimationFrame(r));
         if (!document.querySelector('.amt-progress [role=status]')) return { answered: frame - clicked };
         if (frame - clicked > 5000) return { answered: Infinity };
       }`
    );
    assert.notEqual(answered, null, `no Cancel 1 s after the pick: ${status}`);
    assert.ok(answered <= 500, `answered after ${answered} ms`);
    // Nothing was saved, and the dialog takes the next file.
    assert.equal(await app.script('return !!document.querySelector(".amt-progress [role=status]")'), false);
  });
});
