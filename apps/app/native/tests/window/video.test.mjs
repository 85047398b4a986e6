// A video import through the real window: the page's import job drives the
// fake yt-dlp of the native tests and Debian's ffmpeg, the page reads the
// fetched WAV through the shell's file route and WebKit decodes it, an engine
// in the page (a stand-in, then the real "basic-pitch-ort") turns it into
// MIDI, the native cache stores it, and the result opens as a piece and lists
// as a saved song.
import assert from 'node:assert/strict';
import { createHash, randomBytes } from 'node:crypto';
import { chmodSync, copyFileSync, mkdirSync, mkdtempSync, readFileSync, symlinkSync, truncateSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { repoRoot, WindowSession } from './harness.mjs';
import { pageEntryScript } from './page-entry.mjs';

const fakeYtdlp = join(repoRoot, 'apps/app/native/src/video/youtube_fetch/tests/fixtures/fake-yt-dlp');
const VIDEO = 'dQw4w9WgXcQ';

// yt-dlp (our fake), ffmpeg (Debian's) and an empty qjs in the user's executable folder.
function toolFolder(home) {
  const bin = join(home, 'bin');
  mkdirSync(bin, { recursive: true });
  copyFileSync(fakeYtdlp, join(bin, 'yt-dlp'));
  chmodSync(join(bin, 'yt-dlp'), 0o700);
  symlinkSync('/usr/bin/ffmpeg', join(bin, 'ffmpeg'));
  writeFileSync(join(bin, 'qjs'), '');
  writeFileSync(join(bin, 'probe.out'), JSON.stringify({ title: 'Test: tone/A4', duration: 1, age_limit: 0 }));
  writeFileSync(join(bin, 'download.out'), '[download]  42.7% of 1MiB\n[download] 100% of 1MiB\n');
  return bin;
}

// Skipped until it has run once against the automation build; the same steps pass in the pages' unit
// tests and in the dispatcher tests of the rows.
describe('video import through the window', { timeout: 240_000 }, () => {
  let app, bin;
  before(async () => {
    const home = mkdtempSync(join(tmpdir(), 'keyloft-window-'));
    bin = toolFolder(home);
    app = await WindowSession.start({ home, env: { XDG_BIN_HOME: bin } });
    await app.script(`${await pageEntryScript('e2e/services-page/main.ts', 'keyloftServices')}\nreturn true;`);
    await app.script(`${await pageEntryScript('e2e/amt-page/main.ts', 'keyloftAmt')}\nreturn true;`);
  });
  after(async () => {
    await app?.stop();
  });

  test('a pasted link ends as an opened piece and a saved song', async () => {
    // The stand-in engine reports its stages and writes one A4 as long as the decoded audio.
    await app.run(`
      const { youtube, music } = window.services;
      window.seen = [];
      window.decoded = null;
      youtube.configureYoutubeImport({
        transcribe: async (audio, engineId, options = {}) => {
          window.decoded = { duration: audio.duration, rate: audio.sampleRate, engineId };
          options.onStage?.('engine');
          options.onEngineProgress?.(1);
          options.onStage?.('prepare');
          options.onStage?.('transcribe');
          options.onProgress?.(0.5);
          options.onStage?.('write');
          const notes = [{ pitchMidi: 69, startTimeSeconds: 0, durationSeconds: audio.duration, amplitude: 0.8 }];
          return { midiBytes: music.transcriptionToMidi({ notes }), noteCount: 1 };
        }
      });
      youtube.subscribeYoutubeJob((j) => window.seen.push([j.status, j.phase, j.fetchStage, j.amtStage, j.progress]));
      const parsed = youtube.parseYoutubeUrl('youtu.be/${VIDEO}');
      youtube.setYoutubeJobEngine('basic-pitch-ort');
      youtube.startYoutubeJob(parsed.canonicalUrl, parsed.videoId);
      return null;`);
    await app.waitFor(() => app.script('return ["done", "error"].includes(window.services.youtube.getYoutubeJob().status)'), 60_000);
    const job = await app.script('return window.services.youtube.getYoutubeJob()');
    assert.equal(job.status, 'done', `job ended with ${job.message}`);
    assert.equal(job.title, 'Test: tone/A4');
    assert.equal(job.fileName, `${VIDEO}__basic-pitch-ort.mid`);

    // WebKit decoded the 1 s WAV that ffmpeg's pipeline left.
    const decoded = await app.script('return window.decoded');
    assert.ok(Math.abs(decoded.duration - 1) < 0.05, `decoded ${decoded.duration} s`);
    assert.equal(decoded.engineId, 'basic-pitch-ort');

    // Every stage was shown in order: fetch stages from the native events, then the engine's.
    const seen = await app.script('return window.seen');
    const stages = [...new Set(seen.map(([s, p, f, a]) => [s, p, f ?? a].filter(Boolean).join(':')))];
    assert.deepEqual(stages, [
      'idle',
      'queued:fetch',
      'running:fetch',
      'running:fetch:tools',
      'running:fetch:probe',
      'running:fetch:download',
      'running:amt:prepare',
      'running:engine:engine',
      'running:amt:transcribe',
      'running:amt:write',
      'done'
    ]);
    assert.ok(
      seen.some(([, , f, , p]) => f === 'download' && Math.abs(p - 0.427) < 1e-9),
      'download progress reached the page'
    );

    // The result opens as a piece named after the title, once.
    const opened = await app.script(`
      const { youtube } = window.services;
      const t = (k) => k;
      const job = youtube.getYoutubeJob();
      const first = youtube.openYoutubeJobResult(job, null, t);
      const again = youtube.openYoutubeJobResult(job, first.key, t);
      return { kind: first.kind, fileName: first.fileName, pitches: first.piece.notes.map((n) => n.pitch), again: again.kind };`);
    assert.deepEqual(opened, { kind: 'ok', fileName: 'Test_ tone_A4.mid', pitches: [69], again: 'skip' });

    // The stored file is a saved song of the "youtube" source with its engine, and the next
    // job for the same video and engine is answered from it without fetching.
    const invoke = (cmd, args = {}) =>
      app.run(`return await window.__KEYLOFT_INTERNALS__.invoke(${JSON.stringify(cmd)}, ${JSON.stringify(args)})`);
    const listed = await invoke('library_list_saved');
    const item = listed.value.items.find((i) => i.source === 'youtube');
    assert.deepEqual({ id: item.id, engineId: item.engineId, title: item.title }, { id: VIDEO, engineId: 'basic-pitch-ort', title: 'Test: tone/A4' });
    const calls = readFileSync(join(bin, 'calls.log'), 'utf8').trim().split('\n').length;
    await app.run(`
      window.services.youtube.startYoutubeJob('https://www.youtube.com/watch?v=${VIDEO}', '${VIDEO}');
      return null;`);
    await app.waitFor(() => app.script('return window.services.youtube.getYoutubeJob().status === "done"'), 30_000);
    assert.equal(readFileSync(join(bin, 'calls.log'), 'utf8').trim().split('\n').length, calls, 'no second fetch');
  });

  test('with the real engine the fetched tone ends as an opened song of pitch 69, its audio read through the file route', async () => {
    const other = 'aBcDeFgHiJk';
    await app.run(`
      const { youtube } = window.services;
      const realFetch = window.fetch;
      window.routeReads = [];
      window.fetch = (url, init) => {
        const cmd = new Headers(init?.headers).get('X-Keyloft-Cmd');
        if (cmd === 'youtube_read_audio' || String(url).includes('/__keyloft__/file/')) window.routeReads.push(cmd ?? new URL(String(url), location.href).pathname);
        return realFetch(url, init);
      };
      youtube.configureYoutubeImport({ transcribe: window.amt.transcribeAudioToMidi });
      youtube.setYoutubeJobEngine('basic-pitch-ort');
      youtube.startYoutubeJob('https://www.youtube.com/watch?v=${other}', '${other}');
      return null;`);
    await app.waitFor(() => app.script('return ["done", "error"].includes(window.services.youtube.getYoutubeJob().status)'), 180_000);
    const job = await app.script('return window.services.youtube.getYoutubeJob()');
    assert.equal(job.status, 'done', `job ended with ${job.message}`);
    assert.equal(job.fileName, `${other}__basic-pitch-ort.mid`);
    assert.deepEqual(await app.script('return window.routeReads'), [`/__keyloft__/file/youtube-audio/${other}`]);
    const opened = await app.script(`
      const job = window.services.youtube.getYoutubeJob();
      const first = window.services.youtube.openYoutubeJobResult(job, null, (k) => k);
      const notes = first.piece.notes;
      const longest = notes.reduce((a, n) => (n.duration > a.duration ? n : a), notes[0]);
      return { kind: first.kind, count: notes.length, pitch: longest?.pitch };`);
    assert.equal(opened.kind, 'ok');
    assert.ok(opened.count >= 1, 'at least one note');
    assert.equal(opened.pitch, 69);
  });
});

// The page reads a fetched video's audio from the file route one slice at a time (8 MiB per
// answer), so neither the program nor the page holds a whole large file's answer in flight.
describe('a large cached audio file through the file route', { timeout: 180_000 }, () => {
  const SLICE = 8 * 1024 * 1024;
  let app, home;
  const audioFile = (id) => join(home, 'cache', 'com.keyloft.app', 'youtube-audio', id, 'audio.wav');
  function cache(id, bytes) {
    mkdirSync(join(audioFile(id), '..'), { recursive: true });
    writeFileSync(audioFile(id), bytes);
  }
  before(async () => {
    home = mkdtempSync(join(tmpdir(), 'keyloft-window-'));
    app = await WindowSession.start({ home });
    await app.script(`${await pageEntryScript('e2e/services-page/main.ts', 'keyloftServices')}
      // Every route request's Range; one before the slice at window.holdAt waits for window.release.
      const realFetch = window.fetch;
      window.ranges = [];
      window.fetch = async (url, init) => {
        const range = new Headers(init?.headers).get('Range');
        if (String(url).includes('/__keyloft__/file/')) window.ranges.push(range);
        if (range && range === window.holdAt) {
          window.held = true;
          while (!window.release) await new Promise((r) => setTimeout(r, 20));
        }
        return realFetch(url, init);
      };
      window.readAudio = async (id) => {
        try {
          const bytes = await window.services.youtube.readYoutubeAudioBytes(id);
          const digest = await crypto.subtle.digest('SHA-256', bytes);
          return { length: bytes.length, sha: [...new Uint8Array(digest)].map((b) => b.toString(16).padStart(2, '0')).join('') };
        } catch (e) {
          return { error: String(e && e.message ? e.message : e) };
        }
      };
      return true;`);
  });
  after(async () => {
    await app?.stop();
  });

  test('a file bigger than one slice arrives whole and byte-exact, in slices', async () => {
    const bytes = randomBytes(2 * SLICE + 12345);
    cache('wholeWhole1', bytes);
    const got = await app.run(`window.ranges = []; return await window.readAudio('wholeWhole1');`);
    assert.deepEqual(got.value, { length: bytes.length, sha: createHash('sha256').update(bytes).digest('hex') });
    assert.deepEqual(await app.script('return window.ranges'), ['bytes=0-', `bytes=${SLICE}-`, `bytes=${2 * SLICE}-`]);
  });

  test('links in the video cache are never served: not by the route, whole or by a slice, nor by the command', async () => {
    // The linked file outside the cache, and a folder there holding an audio.wav.
    const secret = 'RIFF private bytes';
    writeFileSync(join(home, 'private.txt'), secret);
    mkdirSync(join(home, 'elsewhere'), { recursive: true });
    writeFileSync(join(home, 'elsewhere', 'audio.wav'), secret);
    const linked = { fileLinkAa1: join(home, 'private.txt'), passwdLink1: '/etc/passwd' };
    for (const [id, target] of Object.entries(linked)) {
      mkdirSync(join(audioFile(id), '..'), { recursive: true });
      symlinkSync(target, audioFile(id));
    }
    symlinkSync(join(home, 'elsewhere'), join(audioFile('folderLink1'), '..'));
    for (const id of ['fileLinkAa1', 'passwdLink1', 'folderLink1']) {
      const got = await app.run(
        `const id = ${JSON.stringify(id)};
         const shell = window.__KEYLOFT_INTERNALS__;
         const path = '/__keyloft__/file/youtube-audio/' + id;
         const settle = (p) => p.then((v) => 'served ' + (v.bytes?.byteLength ?? v.base64?.length), (e) => 'refused ' + e);
         const slice = await settle(shell.fetchFileSlice(path, 0));
         // The same request without its Range asks for the whole file.
         const realFetch = window.fetch;
         window.fetch = (url, init) => {
           const headers = new Headers(init?.headers);
           headers.delete('Range');
           return realFetch(url, { ...init, headers });
         };
         const whole = await settle(shell.fetchFileSlice(path, 0)).finally(() => (window.fetch = realFetch));
         const command = await settle(shell.invoke('youtube_read_audio', { videoId: id }));
         return { slice, whole, command };`
      );
      const refused = 'refused youtube:failed';
      assert.deepEqual(got.value, { slice: refused, whole: refused, command: refused }, id);
    }
  });

  test('many slices asked at once all arrive, at most 32 MiB of them in flight, and no whole-file read is offered', async () => {
    const bytes = randomBytes(3 * SLICE + 99);
    cache('manySlices1', bytes);
    // Started in the page and polled: the reads may outlast one WebDriver step.
    await app.script(`
      window.manySlices = null;
      const shell = window.__KEYLOFT_INTERNALS__;
      const realFetch = window.fetch;
      let inFlight = 0;
      let most = 0;
      // Counts a route request from its start until its body has arrived.
      window.fetch = async (url, init) => {
        if (!String(url).includes('/__keyloft__/file/')) return realFetch(url, init);
        most = Math.max(most, ++inFlight);
        try {
          const response = await realFetch(url, init);
          const body = await response.arrayBuffer();
          return new Response(body, { status: response.status, headers: response.headers });
        } finally {
          inFlight -= 1;
        }
      };
      (async () => {
        const offsets = Array.from({ length: 24 }, (_, i) => (i % 4) * ${SLICE});
        const slices = await Promise.all(offsets.map((o) => shell.fetchFileSlice('/__keyloft__/file/youtube-audio/manySlices1', o)));
        const digest = async (b) => [...new Uint8Array(await crypto.subtle.digest('SHA-256', b))].map((x) => x.toString(16).padStart(2, '0')).join('');
        return {
          most,
          wholeRead: 'fetchFile' in shell,
          slices: await Promise.all(slices.map(async (s, i) => ({ offset: offsets[i], status: s.status, range: s.range, sha: await digest(s.bytes) })))
        };
      })()
        .catch((e) => ({ error: String(e) }))
        .then((r) => {
          window.fetch = realFetch;
          window.manySlices = r;
        });
      return true;`);
    const got = { value: await app.waitFor(() => app.script('return window.manySlices'), 120_000) };
    assert.equal(got.value.error, undefined);
    const sha = (b) => createHash('sha256').update(b).digest('hex');
    const size = bytes.length;
    for (const slice of got.value.slices) {
      const last = Math.min(slice.offset + SLICE, size) - 1;
      assert.deepEqual(slice, { offset: slice.offset, status: 206, range: `bytes ${slice.offset}-${last}/${size}`, sha: sha(bytes.subarray(slice.offset, last + 1)) });
    }
    assert.ok(got.value.most <= 4, `${got.value.most} slices of 8 MiB in flight at once`);
    assert.equal(got.value.wholeRead, false);
  });

  test('a file that shrinks between slices fails the read', async () => {
    // Shrunk below the next slice's start (answered 416), or inside it (another size answered).
    for (const [id, size] of [['shrunkShort', SLICE - 100], ['shrunkInto1', SLICE + 100]]) {
      cache(id, randomBytes(2 * SLICE + 12345));
      await app.run(`window.held = false; window.release = false; window.holdAt = 'bytes=${SLICE}-';
        window.result = null; window.readAudio(${JSON.stringify(id)}).then((r) => (window.result = r)); return true;`);
      await app.waitFor(() => app.script('return window.held'), 60_000);
      truncateSync(audioFile(id), size);
      await app.script('window.release = true; return true;');
      const result = await app.waitFor(() => app.script('return window.result'), 60_000);
      assert.deepEqual(result, { error: 'the file changed while it was read' }, id);
    }
  });
});
