// The Transkun engine in the real window: the stand-in model files (make_model.py, the real
// names and sizes) sit in the program's model cache, the page reads them through the shell's
// file route and decodes a tone end to end. ONNX Runtime's WebAssembly files come from a
// loopback server.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { mkdirSync, readFileSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { soxTone } from '../../../e2e/harness.mjs';
import { repoRoot, WindowSession } from './harness.mjs';
import { homeWithModel, invoke, serveFiles, transkunPageScript } from './transkun-support.mjs';

describe('Transkun engine in the real window', { timeout: 600_000 }, () => {
  let session, files, home, audio, model;
  before(async () => {
    ({ home, model } = homeWithModel());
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

  test('the file route streams each model file whole, and refuses bad names and callers without the key', async () => {
    const route = '/__keyloft__/file/amt-engine/transkun/';
    const got = await session.run(
      `const [route, names] = arguments;
       // A page can read its own key from its requests (the page's other fetches carry none).
       const realFetch = window.fetch;
       let key;
       window.fetch = (url, init) => { key = new Headers(init?.headers).get('X-Keyloft-Key') ?? key; return realFetch(url, init); };
       await window.__KEYLOFT_INTERNALS__.invoke('plugin:app|version');
       window.fetch = realFetch;
       const hex = (buffer) => [...new Uint8Array(buffer)].map((b) => b.toString(16).padStart(2, '0')).join('');
       const files = {};
       for (const name of names) {
         const r = await realFetch(route + name, { headers: { 'X-Keyloft-Key': key } });
         const body = await r.arrayBuffer();
         files[name] = [r.status, r.headers.get('Content-Type'), r.headers.get('Content-Length'), body.byteLength,
                        hex(await crypto.subtle.digest('SHA-256', body))];
       }
       const status = async (path, headers) => {
         const r = await realFetch(path, { headers });
         return [r.status, await r.text()];
       };
       const refused = {
         'no key': await status(route + 'params.json', {}),
         'wrong key': await status(route + 'params.json', { 'X-Keyloft-Key': key.slice(1) + 'x' }),
         'path name': await status(route + '..%2Fparams.json', { 'X-Keyloft-Key': key }),
         'unknown name': await status(route + 'model.onnx', { 'X-Keyloft-Key': key }),
         'no name': await status(route, { 'X-Keyloft-Key': key })
       };
       const viaBridge = await window.__KEYLOFT_INTERNALS__.fetchFileSlice(route + 'nope.bin', 0).catch((e) => 'rejected: ' + e);
       return { files, refused, viaBridge };`,
      route,
      ['params.json', 'windows.f32', 'transkun.onnx']
    );
    const { files: served, refused, viaBridge } = got.value;
    for (const [name, [status, type, length, size, sha]] of Object.entries(served)) {
      const bytes = readFileSync(join(model, name));
      assert.deepEqual([status, type, Number(length), size], [200, 'application/octet-stream', bytes.length, bytes.length], name);
      assert.equal(sha, createHash('sha256').update(bytes).digest('hex'), name);
    }
    assert.deepEqual(refused, {
      'no key': [403, 'invalid invoke key'],
      'wrong key': [403, 'invalid invoke key'],
      'path name': [404, 'youtube:amt_engine'],
      'unknown name': [404, 'youtube:amt_engine'],
      'no name': [404, 'Not Found']
    });
    assert.equal(viaBridge, 'rejected: youtube:amt_engine');
  });

  test('a tone decodes to one note of its pitch through the native model cache', async () => {
    // Every model file comes through the file route (a large one in several slices), none
    // through the base64 command.
    await session.run(`const realFetch = window.fetch;
      window.tkFetched = [];
      window.fetch = (url, init) => {
        window.tkFetched.push(new Headers(init?.headers).get('X-Keyloft-Cmd') ?? new URL(String(url), location.href).pathname);
        return realFetch(url, init);
      };
      return true;`);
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
    const fetched = await session.script('return window.tkFetched');
    assert.deepEqual(
      [...new Set(fetched.filter((f) => f.includes('transkun')))].sort(),
      ['amt_engine_ensure_transkun', ...['freq2mels.f32', 'params.json', 'symbols.i32', 'transkun-heads.onnx', 'transkun.onnx', 'windows.f32']
        .map((n) => `/__keyloft__/file/amt-engine/transkun/${n}`)].sort()
    );
  });
});
