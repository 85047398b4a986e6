// Moving large files from the program to the page in the real window: a Transkun model file and a
// 15-minute stereo 44.1 kHz WAV (made with sox) in the video cache, each read through the shell's
// file route (a streamed GET) and through its base64 command (`amt_engine_read_transkun_file`,
// `youtube_read_audio`, then turning the text into bytes), alternating in the same run. For each:
// the time the page waits and the peak memory the program and the web process add on top of what
// they held before (also as copies of the file). The 1.9 MB filter table is the small baseline.
// Prints figures only. Needs the automation build (scripts/test.sh builds it) and sox.
// RUNS (default 3) runs per case; ONLY=route skips the (slow) command reads.
import { execFileSync } from 'node:child_process';
import { mkdirSync, rmSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

import { WindowSession } from '../native/tests/window/harness.mjs';
import { homeWithModel } from '../native/tests/window/transkun-support.mjs';
import { cpuSeconds } from './proc-stats.mjs';

const MB = 1024 * 1024;
const RUNS = Number(process.env.RUNS ?? 3);
const WAYS = process.env.ONLY === 'route' ? ['route'] : ['route', 'command'];
const VIDEO = 'bench15min0';

function memory(pid) {
  const status = readFileSync(`/proc/${pid}/status`, 'utf8');
  const kb = (key) => Number(status.match(new RegExp(`^${key}:\\s+(\\d+) kB`, 'm'))?.[1] ?? 0) * 1024;
  return { rss: kb('VmRSS'), peak: kb('VmHWM') };
}

/** Sets each process's peak back to its present size (written 5 to clear_refs). */
function resetPeaks(pids) {
  for (const pid of pids) writeFileSync(`/proc/${pid}/clear_refs`, '5');
}

const CASES = [
  {
    file: 'freq2mels.f32',
    command: 'amt_engine_read_transkun_file',
    args: { name: 'freq2mels.f32' },
    route: '/__keyloft__/file/amt-engine/transkun/freq2mels.f32'
  },
  {
    file: 'transkun.onnx',
    command: 'amt_engine_read_transkun_file',
    args: { name: 'transkun.onnx' },
    route: '/__keyloft__/file/amt-engine/transkun/transkun.onnx'
  },
  {
    file: '15 min WAV',
    command: 'youtube_read_audio',
    args: { videoId: VIDEO },
    route: `/__keyloft__/file/youtube-audio/${VIDEO}`
  }
];

// Started in the page and polled: a large file takes longer than one WebDriver step allows.
const readScript = (c, way) => `window.benchOut = null;
  (async () => {
    const bridge = window.__KEYLOFT_INTERNALS__;
    const t0 = performance.now();
    let bytes, t1;
    if (${JSON.stringify(way)} === 'route') {
      // Slice after slice, as the pages read (there is no whole-file read).
      const parts = [];
      let offset = 0;
      for (;;) {
        const slice = await bridge.fetchFileSlice(${JSON.stringify(c.route)}, offset);
        if (slice.status !== 206) throw new Error('slice answered ' + slice.status);
        parts.push(new Uint8Array(slice.bytes));
        offset += slice.bytes.byteLength;
        if (offset >= Number(slice.range.split('/')[1])) break;
      }
      bytes = new Uint8Array(offset);
      let at = 0;
      for (const part of parts) {
        bytes.set(part, at);
        at += part.length;
      }
      t1 = performance.now();
    } else {
      const answer = await bridge.invoke(${JSON.stringify(c.command)}, ${JSON.stringify(c.args)});
      t1 = performance.now();
      if (typeof Uint8Array.fromBase64 === 'function') bytes = Uint8Array.fromBase64(answer.base64);
      else {
        const text = atob(answer.base64);
        bytes = new Uint8Array(text.length);
        for (let i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i);
      }
    }
    const t2 = performance.now();
    return { waitMs: t1 - t0, decodeMs: t2 - t1, length: bytes.length, first: bytes[0] };
  })().then((v) => (window.benchOut = v), (e) => (window.benchOut = { error: String(e) }));
  return true;`;

const { home } = homeWithModel();
const audioDir = join(home, 'cache', 'com.keyloft.app', 'youtube-audio', VIDEO);
mkdirSync(audioDir, { recursive: true });
execFileSync('sox', [
  '-D',
  '-n',
  '-r',
  '44100',
  '-c',
  '2',
  '-b',
  '16',
  join(audioDir, 'audio.wav'),
  'synth',
  '900',
  'sine',
  '440',
  'vol',
  '0.5'
]);
const session = await WindowSession.start({ home });
try {
  const procs = session.processes();
  const program = procs.filter((p) => p.comm === 'keyloft').map((p) => p.pid);
  const web = procs.filter((p) => p.comm.startsWith('WebKitWebProces')).map((p) => p.pid);
  console.log(`program pids ${program.join(',')}, web process pids ${web.join(',')}`);
  const fromBase64 = await session.script('return typeof Uint8Array.fromBase64 === "function"');
  console.log(`page decodes base64 with ${fromBase64 ? 'Uint8Array.fromBase64' : 'atob and a copy loop'}`);
  console.log(
    'file           way      size MB  wait ms  decode ms  program +MB (copies)  page +MB (copies)  CPU s program/page  load'
  );
  for (const c of CASES) {
    for (let run = 0; run < RUNS; run++) {
      for (const way of WAYS) {
        await session.run('await new Promise((r) => setTimeout(r, 500)); return true;');
        resetPeaks([...program, ...web]);
        const before = Object.fromEntries([...program, ...web].map((pid) => [pid, memory(pid).rss]));
        const cpu0 = [...program, ...web].map(cpuSeconds);
        await session.script(readScript(c, way));
        await session.waitFor(() => session.script('return window.benchOut !== null'), 900_000, 250);
        const value = await session.script('return window.benchOut');
        if (value.error && way === 'command' && value.error.includes('fetch it from')) {
          // Over the largest base64 answer: the command sends the page to the file route.
          console.log(`${c.file.padEnd(14)} ${way.padEnd(8)} refused: ${value.error}`);
          await session.script('window.benchOut = null; return true;');
          continue;
        }
        if (value.error) throw new Error(`${c.file} ${way}: ${value.error}`);
        const cpu1 = [...program, ...web].map(cpuSeconds);
        const cpu = (pids) =>
          pids.reduce((sum, pid) => {
            const i = [...program, ...web].indexOf(pid);
            return sum + cpu1[i] - cpu0[i];
          }, 0);
        const grow = (pids) => pids.reduce((sum, pid) => sum + Math.max(0, memory(pid).peak - before[pid]), 0);
        const size = value.length;
        const p = grow(program);
        const w = grow(web);
        const load = readFileSync('/proc/loadavg', 'utf8').split(' ')[0];
        console.log(
          `${c.file.padEnd(14)} ${way.padEnd(8)} ${(size / MB).toFixed(1).padStart(7)}  ${value.waitMs.toFixed(0).padStart(7)}  ${value.decodeMs
            .toFixed(0)
            .padStart(
              9
            )}  ${(p / MB).toFixed(0).padStart(11)} (${(p / size).toFixed(1)})  ${(w / MB).toFixed(0).padStart(8)} (${(w / size).toFixed(1)})  ${cpu(program).toFixed(1)}/${cpu(web).toFixed(1)}  ${load}`
        );
        await session.script('window.benchOut = null; return true;');
      }
    }
  }
} finally {
  await session.stop();
  rmSync(home, { recursive: true, force: true });
}
