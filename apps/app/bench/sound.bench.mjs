// How long the html engine's warm-up (37 notes of 3 s rendered into WAV files) holds the page's
// thread. Baseline: the same rendering done in one task, as a plain loop would. Measured in
// node (every task timed) and in Debian's chromium (long tasks over 50 ms as the browser reports
// them, and the longest gap seen by a 4 ms heartbeat timer). On a busy machine wall times include
// preemption; node's CPU column does not.
//
//   cd apps/app && node bench/sound.bench.mjs
//
// Prints figures only; nothing is asserted.
import { performance } from 'node:perf_hooks';
import { createModuleLoader } from './module-loader.mjs';
import { launchBrowser } from '../e2e/harness.mjs';
import { serveServicesPage } from '../e2e/services-page.mjs';

const fmt = (ms) => ms.toFixed(1);

async function inNode() {
  const modules = await createModuleLoader();
  try {
    const sound = await modules.load('/src/shared/lib/sound/index.ts');
    const urls = { create: () => 'blob:x', revoke() {} };

    const t0 = performance.now();
    const c0 = process.cpuUsage();
    for (let n = 48; n <= 84; n++) {
      urls.create(new Blob([sound.encodeWav16Mono(sound.renderNoteSamples(sound.midiToFrequency(n), 3, 0.5))]));
    }
    const oneTask = performance.now() - t0;
    const oneTaskCpu = process.cpuUsage(c0);

    // Wall time of a task includes time the process was preempted on a busy machine; CPU time
    // of the thread does not.
    const tasks = [];
    const cpu = [];
    const scheduler = {
      now: () => performance.now(),
      yieldTask: (fn) =>
        setImmediate(() => {
          const s = performance.now();
          const c = process.cpuUsage();
          fn();
          tasks.push(performance.now() - s);
          const used = process.cpuUsage(c);
          cpu.push((used.user + used.system) / 1000);
        }),
      setTimer: (fn, ms) => setTimeout(fn, ms),
      clearTimer: (h) => clearTimeout(h)
    };
    const engine = new sound.HtmlAudioEngine({
      createAudio: () => ({
        volume: 1,
        src: '',
        currentTime: 0,
        play() {},
        pause() {},
        load() {},
        removeAttribute() {},
        addEventListener() {}
      }),
      objectUrls: urls,
      frames: { now: () => performance.now(), requestAnimationFrame: () => 0, cancelAnimationFrame() {} },
      scheduler
    });
    const w0 = performance.now();
    await engine.warmUp();
    const ready = performance.now() - w0;
    return {
      before: {
        'longest task ms': fmt(oneTask),
        'longest task CPU ms': fmt((oneTaskCpu.user + oneTaskCpu.system) / 1000),
        tasks: 1,
        'script ms': fmt(oneTask),
        'ready after ms': fmt(oneTask)
      },
      after: {
        'longest task ms': fmt(Math.max(...tasks)),
        'longest task CPU ms': fmt(Math.max(...cpu)),
        tasks: tasks.length,
        'script ms': fmt(tasks.reduce((a, b) => a + b, 0)),
        'ready after ms': fmt(ready)
      }
    };
  } finally {
    await modules.close();
  }
}

async function inChromium() {
  const server = await serveServicesPage('http://127.0.0.1:9');
  const browser = await launchBrowser();
  try {
    const page = await browser.newPage();
    await page.goto(server.url + '/');
    await page.waitForSelector('[data-ready="1"]', { state: 'attached' });
    const measure = (mode) =>
      page.evaluate(async (mode) => {
        const s = window.services.sound;
        const long = [];
        const observer = new PerformanceObserver((list) => list.getEntries().forEach((e) => long.push(e.duration)));
        observer.observe({ type: 'longtask', buffered: false });
        let last = performance.now();
        let gap = 0;
        const beat = setInterval(() => {
          const now = performance.now();
          gap = Math.max(gap, now - last);
          last = now;
        }, 4);
        await new Promise((r) => setTimeout(r, 100));
        gap = 0;
        last = performance.now();
        const t0 = performance.now();
        if (mode === 'one task') {
          await new Promise((r) =>
            setTimeout(() => {
              for (let n = 48; n <= 84; n++) {
                const wav = s.encodeWav16Mono(s.renderNoteSamples(s.midiToFrequency(n), 3, 0.5));
                URL.createObjectURL(new Blob([wav], { type: 'audio/wav' }));
              }
              r();
            }, 0)
          );
        } else {
          await new s.HtmlAudioEngine().warmUp();
        }
        const ready = performance.now() - t0;
        await new Promise((r) => setTimeout(r, 100));
        clearInterval(beat);
        observer.disconnect();
        return {
          'longest task ms': long.length ? Math.max(...long) : null,
          'tasks over 50 ms': long.length,
          'blocking over 50 ms': long.reduce((a, d) => a + Math.max(0, d - 50), 0),
          'longest heartbeat gap ms': gap,
          'ready after ms': ready
        };
      }, mode);
    const round = (row) =>
      Object.fromEntries(Object.entries(row).map(([k, v]) => [k, typeof v === 'number' ? fmt(v) : (v ?? 'none')]));
    return { before: round(await measure('one task')), after: round(await measure('sliced')) };
  } finally {
    await browser.close();
    await server.close();
  }
}

const node = await inNode();
console.log(`html engine warm-up in node ${process.version}`);
console.table({ 'one task (baseline)': node.before, 'sliced warm-up': node.after });
const chromium = await inChromium();
console.log('html engine warm-up in chromium (page start-up: render of notes 48..84)');
console.table({ 'one task (baseline)': chromium.before, 'sliced warm-up': chromium.after });
console.log(
  `load average ${(await import('node:os'))
    .loadavg()
    .map((l) => l.toFixed(1))
    .join(' ')} on ${(await import('node:os')).cpus().length} cores`
);
