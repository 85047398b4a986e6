// The shell's file route in the real window (the automation build under Xvfb): one and then four
// concurrent reads of a 300 MB cached video audio file (KEYLOFT_BENCH_MB sets another size), as the
// video import reads it (the page's slice reader). Prints, per run, the time until every body has
// arrived, the program's peak resident memory (the route lives in the program, not in the web
// process) and how late a zero-delay heartbeat in the page ran (the page stays usable while the
// route streams).
//
//   node apps/app/bench/file-route-window.bench.mjs [binary...]   (needs the pages and the automation build)
//
// Several programs (an older tree's automation build, then this one's) are measured turn by turn
// in the same run, for a side-by-side comparison. Prints figures; nothing is asserted.
import { openSync, closeSync, ftruncateSync, mkdirSync, readFileSync, writeSync } from 'node:fs';
import { join } from 'node:path';

import { WindowSession, automationBinary } from '../native/tests/window/harness.mjs';
import { HEARTBEAT } from './window-bench.mjs';
import { pageEntryScript } from '../native/tests/window/page-entry.mjs';

const SIZE = Number(process.env.KEYLOFT_BENCH_MB ?? 300) * 1024 * 1024;
const binaries = process.argv.length > 2 ? process.argv.slice(2) : [automationBinary];
const services = await pageEntryScript('e2e/services-page/main.ts', 'keyloftServices');
const ids = ['aaaaaaaaaaa', 'bbbbbbbbbbb', 'ccccccccccc', 'ddddddddddd'];

// A WAV header, then silence (sparse on disk).
function writeAudio(path) {
  const header = Buffer.alloc(44);
  header.write('RIFF', 0);
  header.writeUInt32LE(SIZE - 8, 4);
  header.write('WAVEfmt ', 8);
  header.writeUInt32LE(16, 16);
  header.writeUInt16LE(1, 20);
  header.writeUInt16LE(2, 22);
  header.writeUInt32LE(48000, 24);
  header.writeUInt32LE(48000 * 4, 28);
  header.writeUInt16LE(4, 32);
  header.writeUInt16LE(16, 34);
  header.write('data', 36);
  header.writeUInt32LE(SIZE - 44, 40);
  const fd = openSync(path, 'w');
  writeSync(fd, header);
  ftruncateSync(fd, SIZE);
  closeSync(fd);
}

function kib(pid, field) {
  const line = readFileSync(`/proc/${pid}/status`, 'utf8')
    .split('\n')
    .find((l) => l.startsWith(field));
  return Number(line?.split(/\s+/)[1] ?? 0);
}

const runs = [1, 4].flatMap((streams) => binaries.map((binary) => ({ streams, binary })));
for (const { streams, binary } of runs) {
  const app = await WindowSession.start({
    binary,
    setup(home) {
      for (const id of ids.slice(0, streams)) {
        const dir = join(home, 'cache', 'com.keyloft.app', 'youtube-audio', id);
        mkdirSync(dir, { recursive: true });
        writeAudio(join(dir, 'audio.wav'));
      }
    }
  });
  try {
    const program = app.processes().find((p) => p.comm === 'keyloft');
    const before = kib(program.pid, 'VmRSS');
    await app.script(`${services}\nreturn true;`);
    // Started here and collected below: a 300 MB read outlasts one WebDriver call.
    await app.script(
      `const ids = arguments[0];
       ${HEARTBEAT}
       const started = performance.now();
       const reads = Promise.all(ids.map(async (id) => {
         try {
           const body = await window.services.youtube.readYoutubeAudioBytes(id);
           return body.byteLength;
         } catch (e) {
           return String(e);
         }
       }));
       window.routeBench = (async () => {
         const sizes = await reads;
         beating = false;
         return { ms: Math.round(performance.now() - started), sizes, lateMs: Math.round(late) };
       })().then((r) => (window.routeResult = r));
       return true;`,
      ids.slice(0, streams)
    );
    const { ms, sizes, lateMs } = await app.waitFor(
      () => app.script('return window.routeResult ?? null'),
      900_000,
      500
    );
    const peak = kib(program.pid, 'VmHWM');
    console.log(
      `${binary}: ${streams} stream(s) of ${SIZE >> 20} MB: ${ms} ms, bodies ${sizes.join(', ')}; program RSS before ${Math.round(before / 1024)} MB, ` +
        `peak ${Math.round(peak / 1024)} MB; longest heartbeat gap ${lateMs} ms`
    );
  } finally {
    await app.stop();
  }
}
