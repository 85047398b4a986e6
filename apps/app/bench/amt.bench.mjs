// Speed and quality of both Basic Pitch engines in Debian's chromium, on 60 s piano recordings
// rendered from real MIDI files of a Debian package (mma's examples; drums dropped, every part
// played on the General MIDI piano) with Debian's fluidsynth and its General MIDI sound font.
// Speed: times faster than real time of `transcribe` (the engine loaded, one warm-up run first);
// baseline in the same run: decoding and resampling the same audio. Quality: note precision,
// recall and F1 against the rendered MIDI (same pitch, onset within 50 ms, each note matched
// once), and the two engines against each other.
//
//   apt-get install fluidsynth fluid-soundfont-gm     (only this benchmark needs them)
//   npm run build && cd apps/app && node bench/amt.bench.mjs
//
// Prints figures only; nothing is asserted.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import ToneMidi from '@tonejs/midi';
import { BUILD_DIR, launchBrowser } from '../e2e/harness.mjs';
import { serveTestPage } from '../e2e/services-page.mjs';

const { Midi } = ToneMidi;
const SECONDS = 60;
const ONSET_TOLERANCE = 0.05;
const SOUND_FONT = '/usr/share/sounds/sf2/FluidR3_GM.sf2';
const EXAMPLES = '/usr/share/doc/mma/examples';
// Three textures: a single melody line, a song with its chords, a denser arrangement.
const PIECES = [
  ['melody', `${EXAMPLES}/solo/solo.mid`],
  ['chords', `${EXAMPLES}/aria/barb.mid`],
  ['dense', `${EXAMPLES}/tutorial/deep-river.mid`]
];
const ENGINES = ['basic-pitch-tfjs', 'basic-pitch-ort'];

/** The piece as piano only, cut to the first 60 s; answers the reference notes. */
function pianoVersion(source, target) {
  const midi = new Midi(readFileSync(source));
  const out = new Midi();
  out.header.fromJSON(midi.header.toJSON());
  const notes = [];
  for (const track of midi.tracks) {
    if (track.channel === 9 || track.instrument.percussion) continue;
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

const pct = (x) => `${(x * 100).toFixed(1)}%`;

const dir = mkdtempSync(join(tmpdir(), 'keyloft-amt-bench-'));
const server = await serveTestPage('amt-page', {}, [BUILD_DIR]);
const browser = await launchBrowser();
try {
  const page = await browser.newPage();
  await page.goto(server.url + '/');
  await page.waitForSelector('[data-ready="1"]', { state: 'attached' });
  const results = {};
  for (const [name, source] of PIECES) {
    const reference = pianoVersion(source, join(dir, `${name}.mid`));
    const wav = render(join(dir, `${name}.mid`), join(dir, `${name}.wav`));
    const base64 = readFileSync(wav).toString('base64');
    results[name] = { reference };
    for (const engine of ENGINES) {
      const run = await page.evaluate(
        async ({ base64, engine }) => {
          const amt = window.amt;
          const e = amt.getAmtEngine(engine);
          const loadStart = performance.now();
          await e.load();
          const loadMs = performance.now() - loadStart;
          const prepStart = performance.now();
          const decoded = await amt.decodeLocalAudio(amt.base64ToBytes(base64));
          const audio = await amt.toMonoAtSampleRate(decoded, e.inputSampleRate);
          const prepareMs = performance.now() - prepStart;
          await e.transcribe(audio, () => {}); // warm-up
          const start = performance.now();
          const { notes } = await e.transcribe(audio, () => {});
          const ms = performance.now() - start;
          return {
            loadMs,
            prepareMs,
            ms,
            seconds: audio.duration,
            notes: notes.map((n) => ({ pitch: n.pitchMidi, onset: n.startTimeSeconds }))
          };
        },
        { base64, engine }
      );
      results[name][engine] = run;
      const q = score(reference, run.notes);
      console.log(
        `${name.padEnd(7)} ${engine.padEnd(17)} ${(run.seconds / (run.ms / 1000)).toFixed(1)}x real time ` +
          `(${(run.ms / 1000).toFixed(2)} s for ${run.seconds.toFixed(1)} s; decode+resample ${run.prepareMs.toFixed(0)} ms; ` +
          `first load ${run.loadMs.toFixed(0)} ms)  notes ${run.notes.length}/${reference.length}  ` +
          `P ${pct(q.precision)} R ${pct(q.recall)} F1 ${pct(q.f1)}`
      );
    }
    const agree = score(results[name][ENGINES[0]].notes, results[name][ENGINES[1]].notes);
    console.log(`${name.padEnd(7)} ${ENGINES[1]} vs ${ENGINES[0]}: F1 ${pct(agree.f1)}`);
  }
} finally {
  await browser.close();
  await server.close();
  rmSync(dir, { recursive: true, force: true });
}
