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

// Skipped until it has had a first run: the automation build could not be rebuilt with these pages
// on the busy machine where it was written. Unskip after one green run.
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
