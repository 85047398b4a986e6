// Speed and quality of both Basic Pitch engines in Debian's chromium and in the real window, on
// 60 s piano recordings rendered from real MIDI files of a Debian package (mma's examples; drums
// dropped, every part played on the General MIDI piano) with Debian's fluidsynth and its General
// MIDI sound font.
// Speed: times faster than real time of `transcribe` (the engine loaded and warmed up on the first
// seconds of the piece), by wall clock and by the CPU time of the page's process (chromium's
// renderer, the window's WebKitWebProcess) so that a busy machine does not hide the real figure;
// the load average is printed next to each figure. Baseline in the same run: decoding and
// resampling the same audio. Quality: note precision, recall and F1 against the rendered MIDI
// (same pitch, onset within 50 ms, each note matched once), and the two engines against each other.
//
//   scripts/bootstrap.sh (fluidsynth, fluid-soundfont-gm, mma), npm run build, and for the window
//   the automation build (scripts/test.sh builds it); then
//   cd apps/app && node bench/amt.bench.mjs [chromium] [window]     (both when none is named)
//   ENGINES=basic-pitch-ort PIECES=lines,dense limit the run; CHROMIUM_TFJS_SECONDS=60 for whole pieces.
//
// Prints figures only; nothing is asserted.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { loadavg, tmpdir } from 'node:os';
import { join } from 'node:path';
import ToneMidi from '@tonejs/midi';
import { BUILD_DIR, launchBrowser } from '../e2e/harness.mjs';
import { serveTestPage } from '../e2e/services-page.mjs';
import { WindowSession } from '../native/tests/window/harness.mjs';
import { pageEntryScript } from '../native/tests/window/page-entry.mjs';
import { cpuSeconds, readStat } from './proc-stats.mjs';

const { Midi } = ToneMidi;
const SECONDS = 60;
const WARM_UP_SECONDS = 4;
const ONSET_TOLERANCE = 0.05;
const SOUND_FONT = '/usr/share/sounds/sf2/FluidR3_GM.sf2';
const EXAMPLES = '/usr/share/doc/mma/examples';
// Three textures, each at least 60 s long: single lines (the parts of a song that never play two
// notes at once), a song accompanied by chords, a denser five-part arrangement.
const PIECES = [
  ['lines', `${EXAMPLES}/tutorial/deep-river.mid`, { linesOnly: true }],
  ['chords', `${EXAMPLES}/aria/girl.mid`, {}],
  ['dense', `${EXAMPLES}/aria/barb.mid`, {}]
].filter(([name]) => !process.env.PIECES || process.env.PIECES.split(',').includes(name));
const ENGINES = (process.env.ENGINES ?? 'basic-pitch-tfjs,basic-pitch-ort').split(',');
const TARGETS = process.argv.slice(2).length ? process.argv.slice(2) : ['chromium', 'window'];
// The graph model in headless chromium runs on a software GPU at a fraction of real time: it
// transcribes only the start of each piece there unless asked for more.
const CHROMIUM_TFJS_SECONDS = Number(process.env.CHROMIUM_TFJS_SECONDS ?? 20);

/** Whether no two notes of the track sound at once. */
function isSingleLine(track) {
  const notes = [...track.notes].sort((a, b) => a.time - b.time);
  return notes.every((n, i) => i === 0 || notes[i - 1].time + notes[i - 1].duration <= n.time + 1e-6);
}

/** The piece as piano only, cut to the first 60 s; answers the reference notes. */
function pianoVersion(source, target, { linesOnly }) {
  const midi = new Midi(readFileSync(source));
  const out = new Midi();
  out.header.fromJSON(midi.header.toJSON());
  const notes = [];
  for (const track of midi.tracks) {
    if (track.channel === 9 || track.instrument.percussion || (linesOnly && !isSingleLine(track))) continue;
    const copy = out.addTrack();
    copy.channel = track.channel;
    copy.instrument.number = 0;
    for (const n of track.notes) {
      if (n.time >= SECONDS) continue;
      copy.addNote({
        midi: n.midi,
        time: n.time,
        duration: Math.min(n.duration, SECONDS - n.time),
        velocity: n.velocity
      });
      notes.push({ pitch: n.midi, onset: n.time });
    }
  }
  writeFileSync(target, Buffer.from(out.toArray()));
  return notes;
}

function render(midiFile, wavFile) {
  execFileSync('fluidsynth', ['-ni', '-g', '0.6', '-r', '44100', '-F', wavFile, SOUND_FONT, midiFile], {
    stdio: 'ignore'
  });
  // Exactly 60 s, mono, as a recording of the piece would be offered.
  const cut = wavFile.replace(/\.wav$/, '-60.wav');
  execFileSync('sox', [wavFile, '-c', '1', cut, 'trim', '0', String(SECONDS), 'pad', '0', '0']);
  return cut;
}

/** Precision, recall and F1 of `found` against `reference` (greedy one-to-one matching by onset distance). */
function score(reference, found) {
  const used = new Set();
  let hits = 0;
  for (const f of [...found].sort((a, b) => a.onset - b.onset)) {
    let best = -1;
    let bestDistance = Infinity;
    reference.forEach((r, i) => {
      const d = Math.abs(r.onset - f.onset);
      if (!used.has(i) && r.pitch === f.pitch && d <= ONSET_TOLERANCE && d < bestDistance) {
        best = i;
        bestDistance = d;
      }
    });
    if (best >= 0) {
      used.add(best);
      hits += 1;
    }
  }
  const precision = found.length ? hits / found.length : 0;
  const recall = reference.length ? hits / reference.length : 0;
  const f1 = precision + recall ? (2 * precision * recall) / (precision + recall) : 0;
  return { precision, recall, f1 };
}

const cpuOf = (pids) => pids.reduce((sum, pid) => sum + cpuSeconds(pid), 0);

/** Processes below `root` with their command lines. */
function descendants(root) {
  const parent = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    const stat = readStat(`/proc/${name}/stat`);
    if (stat) parent.set(Number(name), Number(stat.fields[1]));
  }
  const below = (pid) => {
    for (let p = parent.get(pid); p; p = parent.get(p)) if (p === root) return true;
    return false;
  };
  return [...parent.keys()].filter(below).flatMap((pid) => {
    try {
      // Chromium rewrites its own argument list into one string: read it as text.
      return [{ pid, cmdline: readFileSync(`/proc/${pid}/cmdline`, 'utf8').replaceAll('\0', ' ') }];
    } catch {
      return [];
    }
  });
}

const load = () => loadavg()[0].toFixed(1);
/** Notes that begin within the first `seconds`. */
const heard = (notes, seconds) => notes.filter((n) => n.onset < seconds);
const pct = (x) => `${(x * 100).toFixed(1)}%`;

// Steps run in the page; each is an async function of its JSON arguments. The page keeps the
// decoded audio between steps so the timed step is `transcribe` alone.
const PREPARE = async ({ base64, engine, warmUpSeconds, seconds }) => {
  const amt = window.amt;
  const e = amt.getAmtEngine(engine);
  const loadStart = performance.now();
  await e.load();
  const loadMs = performance.now() - loadStart;
  const prepStart = performance.now();
  const decoded = await amt.decodeLocalAudio(amt.base64ToBytes(base64), e.inputSampleRate);
  const audio = await amt.toMonoAtSampleRate(decoded, e.inputSampleRate);
  const prepareMs = performance.now() - prepStart;
  const head = (s) => {
    const out = new AudioBuffer({ length: Math.min(audio.length, s * audio.sampleRate), sampleRate: audio.sampleRate });
    out.copyToChannel(audio.getChannelData(0).subarray(0, out.length), 0);
    return out;
  };
  await e.transcribe(head(warmUpSeconds), () => {});
  window.benchAudio = head(seconds);
  return { loadMs, prepareMs, seconds: window.benchAudio.duration, backend: window._tfengine?.backendName ?? '' };
};
const TRANSCRIBE = async ({ engine }) => {
  const e = window.amt.getAmtEngine(engine);
  const start = performance.now();
  const { notes } = await e.transcribe(window.benchAudio, () => {});
  const ms = performance.now() - start;
  return { ms, notes: notes.map((n) => ({ pitch: n.pitchMidi, onset: n.startTimeSeconds })) };
};

/**
 * Starts a step in the page and polls for its answer: a long transcription outlasts one WebDriver
 * step. `exec` runs an expression in the page and answers its value.
 */
async function step(exec, fn, args) {
  await exec(
    `(window.benchOut = null, (${fn.toString()})(${JSON.stringify(args)}).then(
       (value) => (window.benchOut = { value }),
       (e) => (window.benchOut = { error: String((e && e.message) || e) })), true)`
  );
  for (let misses = 0; ;) {
    await new Promise((r) => setTimeout(r, 200));
    let out;
    try {
      out = await exec('window.benchOut');
    } catch (e) {
      // A page busy in one long synchronous stretch (the graph model on the CPU) may not answer
      // within one WebDriver step; ask again a few times before giving up.
      if (++misses > 20) throw e;
      continue;
    }
    if (out?.error) throw new Error(out.error);
    if (out) return out.value;
  }
}

/** The page in headless chromium; its renderer is the page's process. */
async function chromiumTarget() {
  const server = await serveTestPage('amt-page', {}, [BUILD_DIR]);
  const browser = await launchBrowser();
  const page = await browser.newPage();
  await page.goto(server.url + '/');
  await page.waitForSelector('[data-ready="1"]', { state: 'attached' });
  const tree = () => descendants(process.pid).filter((p) => p.cmdline.includes('/chromium'));
  return {
    exec: (expr) => page.evaluate(expr),
    pagePids: () =>
      tree()
        .filter((p) => p.cmdline.includes('--type=renderer'))
        .map((p) => p.pid),
    allPids: () => tree().map((p) => p.pid),
    close: async () => {
      await browser.close();
      await server.close();
    }
  };
}

/** The real window (automation build) with the transcription module injected into its page. */
async function windowTarget() {
  const session = await WindowSession.start();
  await session.script(`${await pageEntryScript('e2e/amt-page/main.ts', 'keyloftAmt')}\nreturn true;`);
  const procs = () => session.processes().filter((p) => p.comm !== 'WebKitWebDriver');
  return {
    exec: (expr) => session.script(`return ${expr};`),
    pagePids: () =>
      procs()
        .filter((p) => p.comm.startsWith('WebKitWebProces'))
        .map((p) => p.pid),
    allPids: () => procs().map((p) => p.pid),
    close: () => session.stop()
  };
}

const TARGET_STARTERS = { chromium: chromiumTarget, window: windowTarget };

const dir = mkdtempSync(join(tmpdir(), 'keyloft-amt-bench-'));
try {
  const pieces = PIECES.map(([name, source, options]) => {
    const reference = pianoVersion(source, join(dir, `${name}.mid`), options);
    const wav = render(join(dir, `${name}.mid`), join(dir, `${name}.wav`));
    return { name, reference, base64: readFileSync(wav).toString('base64') };
  });
  console.log(
    'target   piece   engine             wall x  page-CPU x  all-CPU x  transcribe s  decode+resample ms  ' +
      'load ms  load avg  notes/ref  P  R  F1'
  );
  for (const targetName of TARGETS) {
    const target = await TARGET_STARTERS[targetName]();
    try {
      for (const piece of pieces) {
        const found = {};
        for (const engine of ENGINES) {
          const prep = await step(target.exec, PREPARE, {
            base64: piece.base64,
            engine,
            warmUpSeconds: WARM_UP_SECONDS,
            seconds: targetName === 'chromium' && engine.endsWith('tfjs') ? CHROMIUM_TFJS_SECONDS : SECONDS
          });
          const pagePids = target.pagePids();
          const allPids = target.allPids();
          const loadBefore = load();
          const pageCpu = cpuOf(pagePids);
          const allCpu = cpuOf(allPids);
          const run = await step(target.exec, TRANSCRIBE, { engine });
          const pageCpuSec = cpuOf(pagePids) - pageCpu;
          const allCpuSec = cpuOf(allPids) - allCpu;
          found[engine] = { notes: run.notes, seconds: prep.seconds };
          const q = score(heard(piece.reference, prep.seconds), run.notes);
          const row = {
            target: targetName,
            piece: piece.name,
            engine: engine + (prep.backend && engine.endsWith('tfjs') ? ` (${prep.backend})` : ''),
            wall: prep.seconds / (run.ms / 1000),
            pageCpu: prep.seconds / pageCpuSec,
            allCpu: prep.seconds / allCpuSec,
            q
          };
          console.log(
            `${targetName.padEnd(8)} ${piece.name.padEnd(7)} ${row.engine.padEnd(18)} ${row.wall.toFixed(1).padStart(6)}  ` +
              `${row.pageCpu.toFixed(1).padStart(10)}  ${row.allCpu.toFixed(1).padStart(9)}  ${(run.ms / 1000).toFixed(2).padStart(12)}  ` +
              `${prep.prepareMs.toFixed(0).padStart(18)}  ${prep.loadMs.toFixed(0).padStart(7)}  ${loadBefore}..${load()}  ` +
              `${run.notes.length}/${heard(piece.reference, prep.seconds).length}  ${pct(q.precision)} ${pct(q.recall)} ${pct(q.f1)}`
          );
        }
        if (ENGINES.length === 2) {
          const common = Math.min(...ENGINES.map((e) => found[e].seconds));
          const [a, b] = ENGINES.map((e) => heard(found[e].notes, common));
          console.log(
            `${targetName.padEnd(8)} ${piece.name.padEnd(7)} ${ENGINES[1]} vs ${ENGINES[0]}: F1 ${pct(score(a, b).f1)}` +
              ` (first ${common.toFixed(0)} s)`
          );
        }
      }
    } finally {
      await target.close();
    }
  }
} finally {
  rmSync(dir, { recursive: true, force: true });
}
