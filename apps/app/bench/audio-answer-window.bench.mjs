// youtube_read_audio in the real window (the automation build under Xvfb), per size: first the
// page's own share of a base64 answer (its reply parsed and decoded on the page's thread, the least
// of five runs); then the whole command: how long the page takes to receive the answer and decode
// it into bytes, and how long the page is held meanwhile (the longest gap of a zero-delay
// heartbeat). The
// size up to which the command answers (kMaxAudioAnswerBytes) is picked from these figures; larger
// files go through the file route. KEYLOFT_BENCH_SIZES_MB lists the sizes (default 2 4 8 16 32 64).
//
//   node apps/app/bench/audio-answer-window.bench.mjs [binary]   (needs the pages and the automation build)
//
// Prints figures; nothing is asserted.
import { closeSync, ftruncateSync, mkdirSync, openSync, readFileSync, writeSync } from 'node:fs';
import { join } from 'node:path';

import { WindowSession, automationBinary } from '../native/tests/window/harness.mjs';
import { HEARTBEAT } from './window-bench.mjs';

const sizes = (process.env.KEYLOFT_BENCH_SIZES_MB ?? '2 4 8 16 32 64').trim().split(/\s+/).map(Number);
const binary = process.argv[2] ?? automationBinary;
const RUNS = 3;

function kib(pid, field) {
  const line = readFileSync(`/proc/${pid}/status`, 'utf8')
    .split('\n')
    .find((l) => l.startsWith(field));
  return Number(line?.split(/\s+/)[1] ?? 0);
}

const app = await WindowSession.start({
  binary,
  setup(home) {
    for (const mb of sizes) {
      const dir = join(home, 'cache', 'com.keyloft.app', 'youtube-audio', `size${mb}mb`);
      mkdirSync(dir, { recursive: true });
      // "RIFF", then bytes that are not all alike (a sparse file would compress in no step here).
      const fd = openSync(join(dir, 'audio.wav'), 'w');
      writeSync(fd, Buffer.from('RIFF'));
      const block = Buffer.alloc(1 << 20);
      for (let i = 0; i < block.length; i++) block[i] = (i * 131 + 7) & 0xff;
      for (let written = 4; written < mb << 20; written += block.length) writeSync(fd, block);
      ftruncateSync(fd, mb << 20);
      closeSync(fd);
    }
  }
});
try {
  // The page's own share, apart from the transfer: the answer's JSON parsed (as the bridge does with
  // the reply) and its base64 decoded, both in one go on the page's thread, for an answer made in
  // the page. The least of several runs, so that other load on the machine counts least.
  for (const mb of sizes) {
    const r = await app.run(
      `const mb = arguments[0];
       const raw = new Uint8Array(mb << 20);
       for (let i = 0; i < raw.length; i++) raw[i] = (i * 131 + 7) & 0xff;
       let binary = '';
       for (let i = 0; i < raw.length; i += 0x8000) binary += String.fromCharCode(...raw.subarray(i, i + 0x8000));
       const reply = JSON.stringify({ ok: true, value: { base64: btoa(binary), videoId: 'x' } });
       let parse = Infinity, decode = Infinity;
       for (let run = 0; run < 5; run++) {
         const t0 = performance.now();
         const value = await new Response(reply).json();
         const t1 = performance.now();
         const text = value.value.base64;
         const bytes = Uint8Array.fromBase64 ? Uint8Array.fromBase64(text) : Uint8Array.from(atob(text), (c) => c.charCodeAt(0));
         const t2 = performance.now();
         if (bytes.length !== raw.length) throw new Error('decoded ' + bytes.length);
         parse = Math.min(parse, t1 - t0);
         decode = Math.min(decode, t2 - t1);
         await new Promise((r) => setTimeout(r, 100));
       }
       return { parse, decode };`,
      mb
    );
    if (r.error) console.log(`${mb} MB page share: ${r.error}`);
    else
      console.log(
        `${mb} MB page share (least of 5): reply parsed in ${Math.round(r.value.parse)} ms, base64 decoded in ${Math.round(r.value.decode)} ms, ` +
          `together ${Math.round(r.value.parse + r.value.decode)} ms`
      );
  }
  const program = app.processes().find((p) => p.comm === 'keyloft');
  for (const mb of sizes) {
    for (let run = 0; run < RUNS; run++) {
      await app.script(
        `const id = arguments[0];
         window.answerResult = null;
         ${HEARTBEAT}
         (async () => {
           const started = performance.now();
           try {
             const answer = await window.__KEYLOFT_INTERNALS__.invoke('youtube_read_audio', { videoId: id });
             const received = performance.now();
             const text = answer.base64;
             const bytes = Uint8Array.fromBase64 ? Uint8Array.fromBase64(text) : Uint8Array.from(atob(text), (c) => c.charCodeAt(0));
             const decoded = performance.now();
             await new Promise((r) => setTimeout(r, 50));
             beating = false;
             return { bytes: bytes.length, receiveMs: received - started, decodeMs: decoded - received, lateMs: late };
           } catch (e) {
             beating = false;
             return { error: String(e) };
           }
         })().then((r) => (window.answerResult = r));
         return true;`,
        `size${mb}mb`
      );
      const r = await app.waitFor(() => app.script('return window.answerResult'), 300_000, 100);
      const rss = Math.round(kib(program.pid, 'VmRSS') / 1024);
      if (r.error) {
        console.log(`${mb} MB: ${r.error}`);
      } else {
        console.log(
          `${mb} MB (run ${run + 1}): answer received in ${Math.round(r.receiveMs)} ms, decoded in ${Math.round(r.decodeMs)} ms; ` +
            `page held at most ${Math.round(r.lateMs)} ms; program RSS ${rss} MB`
        );
      }
    }
  }
} finally {
  await app.stop();
}
