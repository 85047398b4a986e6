// The Transkun engine in the real window: the stand-in model files (make_model.py, the real
// names and sizes) sit in the program's model cache, the page reads them through the native
// commands and decodes a tone end to end. ONNX Runtime's WebAssembly files come from a
// loopback server.
import assert from 'node:assert/strict';
import { mkdirSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { soxTone } from '../../../e2e/harness.mjs';
import { repoRoot, WindowSession } from './harness.mjs';
import { homeWithModel, invoke, serveFiles, transkunPageScript } from './transkun-support.mjs';

describe('Transkun engine in the real window', { timeout: 600_000 }, () => {
  let session, files, home, audio;
  before(async () => {
    ({ home } = homeWithModel());
    audio = join(home, 'audio');
    mkdirSync(audio);
    soxTone(join(audio, 'a4.wav'), { seconds: 3, freq: 440, before: 1, after: 1 });
    files = await serveFiles({ '/ort/': join(repoRoot, 'node_modules/onnxruntime-web/dist'), '/audio/': audio });
    session = await WindowSession.start({ home });
    await session.script(`window.transkunOrtBase = ${JSON.stringify(`${files.url}/ort/`)};\n${await transkunPageScript()}\nreturn true;`);
  });
  after(async () => {
    await session?.stop();
    await files?.close();
    if (home) rmSync(home, { recursive: true, force: true });
  });

  test('the model cache reports the files present and refuses names outside its table', async () => {
    const ensured = await invoke(session, 'amt_engine_ensure_transkun');
    assert.deepEqual(ensured.value.downloaded, []);
    assert.equal(ensured.value.alreadyCached.length, 6);
    assert.deepEqual(await invoke(session, 'amt_engine_read_transkun_file', { name: '../params.json' }), { error: 'youtube:amt_engine' });
  });

  test('a tone decodes to one note of its pitch through the native model cache', async () => {
    await session.run(`window.tkResult = null;
      window.transkun.load().then(() => window.transkun.transcribe('/audio/a4.wav')).then(
        (r) => (window.tkResult = r), (e) => (window.tkResult = { error: String(e && e.message || e) }));
      return true;`);
    await session.waitFor(() => session.script('return window.tkResult !== null'), 400_000);
    const out = await session.script('return window.tkResult');
    assert.equal(out.error, undefined, out.error);
    const { notes, controls } = out.result;
    assert.equal(notes.length, 1, JSON.stringify(out.result));
    assert.equal(notes[0].pitchMidi, 69);
    assert.ok(Math.abs(notes[0].startTimeSeconds - 1) < 0.1, `starts at ${notes[0].startTimeSeconds}`);
    assert.ok(Math.abs(notes[0].durationSeconds - 3) < 0.15, `lasts ${notes[0].durationSeconds}`);
    assert.deepEqual(controls.map((c) => [c.controller, c.value]), [[64, 1], [64, 0]]);
    assert.equal(out.progress.at(-1), 1);
  });
});
