// The Transkun engine in Debian's chromium, on ONNX Runtime's WebAssembly build, with stand-in
// networks of the real tensor names and file sizes generated for this run (make_model.py).
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, describe, test } from 'node:test';
import { launchBrowser, serveDir, soxTone } from './harness.mjs';
import { buildTestPage } from './kit-page.mjs';

const here = fileURLToPath(new URL('.', import.meta.url));
const ortDir = resolve(here, '../../../node_modules/onnxruntime-web/dist');

describe('Transkun engine in chromium', { timeout: 600_000 }, () => {
  let dir, site, browser, page;
  before(async () => {
    dir = mkdtempSync(join(tmpdir(), 'keyloft-transkun-'));
    const model = join(dir, 'model');
    const audio = join(dir, 'audio');
    execFileSync('/usr/bin/python3', [join(here, 'transkun/make_model.py'), model]);
    mkdirSync(audio, { recursive: true });
    // 1 s of silence, 3 s of A4, 1 s of silence; then C5 over a segment boundary.
    soxTone(join(audio, 'a4.wav'), { seconds: 3, freq: 440, before: 1, after: 1 });
    soxTone(join(audio, 'c5.wav'), { seconds: 4.5, freq: 523.2511, before: 6.5, after: 3 });
    site = await serveDir(await buildTestPage('transkun'), { '/ort/': ortDir, '/model/': model, '/audio/': audio });
    browser = await launchBrowser();
    page = await browser.newPage();
    page.on('pageerror', (err) => console.error('page error:', err));
    await page.goto(site.url);
    await page.waitForSelector('#app[data-ready="1"]', { state: 'attached' });
  });
  after(async () => {
    await browser?.close();
    await site?.close();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  test('loads through the model cache bindings: their progress, then the runtime and the sessions', async () => {
    const out = await page.evaluate(() => window.transkun.load());
    assert.deepEqual(out, { progress: [0.25, 1, 0.4, 1], listening: 0 });
    const calls = await page.evaluate(() => window.transkun.calls);
    assert.equal(calls.filter((c) => c === 'amt_engine_read_transkun_file').length, 6);
  });

  test('a tone decodes to one note of its pitch with the sustain pedal held over it', async () => {
    const { result, progress } = await page.evaluate(() => window.transkun.transcribe('/audio/a4.wav'));
    assert.equal(result.notes.length, 1, JSON.stringify(result));
    const [note] = result.notes;
    assert.equal(note.pitchMidi, 69);
    assert.ok(Math.abs(note.startTimeSeconds - 1) < 0.1, `starts at ${note.startTimeSeconds}`);
    assert.ok(Math.abs(note.durationSeconds - 3) < 0.15, `lasts ${note.durationSeconds}`);
    assert.ok(Math.abs(note.amplitude - 100 / 127) < 1e-9);
    assert.deepEqual(
      result.controls.map((c) => [c.controller, c.value]),
      [
        [64, 1],
        [64, 0]
      ]
    );
    assert.equal(progress.at(-1), 1);
    assert.ok(progress.every((p) => p >= 0 && p <= 1));
  });

  test('a note across segment boundaries stays one note', async () => {
    const { result } = await page.evaluate(() => window.transkun.transcribe('/audio/c5.wav'));
    assert.equal(result.notes.length, 1, JSON.stringify(result));
    const [note] = result.notes;
    assert.equal(note.pitchMidi, 72);
    assert.ok(Math.abs(note.startTimeSeconds - 6.5) < 0.1, `starts at ${note.startTimeSeconds}`);
    assert.ok(
      Math.abs(note.startTimeSeconds + note.durationSeconds - 11) < 0.15,
      `ends at ${note.startTimeSeconds + note.durationSeconds}`
    );
    assert.equal(result.controls, undefined);
  });

  test('audio at another sample rate is refused with the engine error', async () => {
    const out = await page.evaluate(() => window.transkun.transcribe('/audio/a4.wav', 22050));
    assert.deepEqual(out, { error: 'youtube:amt_engine' });
  });
});
