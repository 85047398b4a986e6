// Moving a Transkun model file through the bridge in the real window: the time the page waits
// for `amt_engine_read_transkun_file` and for turning its base64 answer into bytes, and the peak
// memory the program and the web process add on top of what they held before (also as copies
// of the file). The 1.9 MB filter table is the baseline of the same run. Prints figures only.
// Needs the automation build (scripts/test.sh builds it).
import { rmSync, readFileSync, writeFileSync } from 'node:fs';

import { WindowSession } from '../native/tests/window/harness.mjs';
import { homeWithModel } from '../native/tests/window/transkun-support.mjs';

const MB = 1024 * 1024;
const RUNS = Number(process.env.RUNS ?? 3);

function memory(pid) {
  const status = readFileSync(`/proc/${pid}/status`, 'utf8');
  const kb = (key) => Number(status.match(new RegExp(`^${key}:\\s+(\\d+) kB`, 'm'))?.[1] ?? 0) * 1024;
  return { rss: kb('VmRSS'), peak: kb('VmHWM') };
}

/** Sets each process's peak back to its present size (written 5 to clear_refs). */
function resetPeaks(pids) {
  for (const pid of pids) writeFileSync(`/proc/${pid}/clear_refs`, '5');
}

const { home } = homeWithModel();
const session = await WindowSession.start({ home });
try {
  const procs = session.processes();
  const program = procs.filter((p) => p.comm === 'keyloft').map((p) => p.pid);
  const web = procs.filter((p) => p.comm.startsWith('WebKitWebProces')).map((p) => p.pid);
  console.log(`program pids ${program.join(',')}, web process pids ${web.join(',')}`);
  const fromBase64 = await session.script('return typeof Uint8Array.fromBase64 === "function"');
  console.log(`page decodes base64 with ${fromBase64 ? 'Uint8Array.fromBase64' : 'atob and a copy loop'}`);
  console.log('file                 size MB  invoke ms  decode ms  program +MB (copies)  page +MB (copies)');
  for (const name of ['freq2mels.f32', 'transkun.onnx']) {
    for (let run = 0; run < RUNS; run++) {
      await session.run('await new Promise((r) => setTimeout(r, 300)); return true;');
      resetPeaks([...program, ...web]);
      const before = Object.fromEntries([...program, ...web].map((pid) => [pid, memory(pid).rss]));
      // Started in the page and polled: a large file takes longer than one WebDriver step allows.
      await session.script(
        `window.benchOut = null;
         (async () => {
           const t0 = performance.now();
           const answer = await window.__KEYLOFT_INTERNALS__.invoke('amt_engine_read_transkun_file', { name: ${JSON.stringify(name)} });
           const t1 = performance.now();
           let bytes;
           if (typeof Uint8Array.fromBase64 === 'function') bytes = Uint8Array.fromBase64(answer.base64);
           else {
             const text = atob(answer.base64);
             bytes = new Uint8Array(text.length);
             for (let i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i);
           }
           const t2 = performance.now();
           return { invokeMs: t1 - t0, decodeMs: t2 - t1, length: bytes.length };
         })().then((v) => (window.benchOut = v), (e) => (window.benchOut = { error: String(e) }));
         return true;`
      );
      await session.waitFor(() => session.script('return window.benchOut !== null'), 600_000);
      const value = await session.script('return window.benchOut');
      if (value.error) throw new Error(value.error);
      const grow = (pids) => pids.reduce((sum, pid) => sum + Math.max(0, memory(pid).peak - before[pid]), 0);
      const size = value.length;
      const p = grow(program);
      const w = grow(web);
      console.log(
        `${name.padEnd(20)} ${(size / MB).toFixed(1).padStart(7)}  ${value.invokeMs.toFixed(0).padStart(9)}  ${value.decodeMs
          .toFixed(0)
          .padStart(
            9
          )}  ${(p / MB).toFixed(0).padStart(11)} (${(p / size).toFixed(1)})  ${(w / MB).toFixed(0).padStart(8)} (${(w / size).toFixed(1)})`
      );
    }
  }
} finally {
  await session.stop();
  rmSync(home, { recursive: true, force: true });
}
