// The Transkun engine in the real window: the stand-in model files (make_model.py, the real
// names and sizes) sit in the program's model cache, the page reads them through the shell's
// file route and hands them to the engine's worker (the pages' own worker file), which decodes
// a tone end to end while the page keeps drawing.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { readFileSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { soxTone } from '../../../e2e/harness.mjs';
import { WindowSession } from './harness.mjs';
import { pageEntryScript } from './page-entry.mjs';
import { homeWithModel, invoke } from './transkun-support.mjs';

/** The longest time the page may go without drawing a frame while the worker starts and runs. */
const MAX_FRAME_GAP_MS = 200;
/**
 * The same while the page reads the model through the file route, before the worker has it
 * (about 100 to 270 ms on a busy machine, once 660 ms).
 */
const MAX_READING_FRAME_GAP_MS = 1000;

describe('Transkun engine in the real window', { timeout: 600_000 }, () => {
  let session, home, model;
  before(async () => {
    ({ home, model } = homeWithModel());
    soxTone(join(home, 'a4.wav'), { seconds: 3, freq: 440, before: 1, after: 1 });
    session = await WindowSession.start({ home });
    await session.script(`${await pageEntryScript('e2e/amt-page/main.ts', 'keyloftAmt')}\nreturn true;`);
  });
  after(async () => {
    await session?.stop();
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

  test('a tone decodes to one note of its pitch in the worker, the page drawing all along', async () => {
    // The page's own requests: every model file through the file route (none through the base64
    // command), and none of ONNX Runtime's files, which only the worker fetches.
    await session.run(`const realFetch = window.fetch;
      window.tkFetched = [];
      window.fetch = (url, init) => {
        window.tkFetched.push(new Headers(init?.headers).get('X-Keyloft-Cmd') ?? new URL(String(url), location.href).pathname);
        return realFetch(url, init);
      };
      return true;`);
    await session.run(
      `window.tkResult = null;
       const amt = window.amt;
       const wav = amt.base64ToBytes(args[0]);
       const decoded = await new OfflineAudioContext(1, 1, 44100).decodeAudioData(wav.buffer);
       const audio = await amt.toMonoAtSampleRate(decoded, 44100);
       const engine = amt.getAmtEngine('transkun-ort');
       let running = true;
       // The longest frame gaps that began while the page read the files, and after it handed them over.
       let handedAt = Infinity;
       const longestGap = { reading: 0, worker: 0 };
       (async () => {
         let last = await new Promise((r) => requestAnimationFrame(r));
         while (running) {
           const frame = await new Promise((r) => requestAnimationFrame(r));
           const phase = last < handedAt ? 'reading' : 'worker';
           longestGap[phase] = Math.max(longestGap[phase], frame - last);
           last = frame;
         }
       })();
       (async () => {
         const loadProgress = [];
         const downloading = [];
         const started = performance.now();
         await engine.load(
           (p) => {
             loadProgress.push(p);
             if (p >= amt.FILES_READ_SHARE) handedAt = Math.min(handedAt, performance.now());
           },
           (d) => downloading.push(d)
         );
         const loadMs = performance.now() - started;
         const modelReads = () => window.tkFetched.filter((f) => f.includes('transkun')).length;
         const filesRead = modelReads();
         const progress = [];
         const result = await engine.transcribe(audio, (p) => progress.push(p));
         const transcribeMs = performance.now() - started - loadMs;
         await engine.load();
         running = false;
         const ortFetched = performance.getEntriesByType('resource').filter((e) => e.name.includes('/onnxruntime/')).length;
         return { result, progress, loadProgress, downloading, filesRead, fetchedAfter: modelReads(), longestGap, loadMs, transcribeMs, ortFetched };
       })().then(
         (r) => (window.tkResult = r),
         (e) => { running = false; window.tkResult = { error: String(e && e.message || e) }; });
       return true;`,
      readFileSync(join(home, 'a4.wav')).toString('base64')
    );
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
    // Nothing to download; the load's progress rises to 1 through the files and the worker.
    assert.deepEqual(out.downloading, []);
    assert.equal(out.loadProgress.at(-1), 1);
    assert.ok(out.loadProgress.every((p, i) => i === 0 || p >= out.loadProgress[i - 1]), JSON.stringify(out.loadProgress));
    const fetched = await session.script('return window.tkFetched');
    assert.deepEqual(
      [...new Set(fetched.filter((f) => f.includes('transkun')))].sort(),
      ['amt_engine_ensure_transkun', ...['freq2mels.f32', 'params.json', 'symbols.i32', 'transkun-heads.onnx', 'transkun.onnx', 'windows.f32']
        .map((n) => `/__keyloft__/file/amt-engine/transkun/${n}`)].sort()
    );
    // The worker kept its files: neither the transcription nor a second load read them again.
    assert.equal(out.fetchedAfter, out.filesRead);
    assert.equal(out.ortFetched, 0);
    const { reading, worker } = out.longestGap;
    console.log(`load ${Math.round(out.loadMs)} ms, transcribe ${Math.round(out.transcribeMs)} ms; ` +
      `longest frame gap ${Math.round(reading)} ms reading the files, ${Math.round(worker)} ms once the worker had them`);
    assert.ok(worker <= MAX_FRAME_GAP_MS, `the page drew no frame for ${Math.round(worker)} ms while the worker worked`);
    assert.ok(reading <= MAX_READING_FRAME_GAP_MS, `the page drew no frame for ${Math.round(reading)} ms while it read the files`);
  });
});
