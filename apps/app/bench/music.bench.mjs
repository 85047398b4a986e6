// Timing of the pages' music engine in node: parsing, segmentation and hand
// assignment on the test MIDI files and on a generated stress file.
//
//   cd apps/app && node bench/music.bench.mjs
//
// Prints the median of 20 runs per case; not a test, nothing is asserted.
import { readFileSync, readdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { performance } from 'node:perf_hooks';
import { createServer } from 'vite';
import tonejs from '@tonejs/midi';
import midiFile from 'midi-file';

const { Midi } = tonejs;
const { writeMidi } = midiFile;

const appDir = join(dirname(fileURLToPath(import.meta.url)), '..');
const RUNS = 20;

const vite = await createServer({
  root: appDir,
  configFile: false,
  logLevel: 'error',
  server: { middlewareMode: true, hmr: false, watch: null },
  appType: 'custom',
  optimizeDeps: { noDiscovery: true, include: [] }
});

try {
  const music = await vite.ssrLoadModule('/src/shared/lib/music/index.ts');
  const { parseMidiPiece, segmentPiece, assignHands } = music;

  const median = (fn) => {
    fn(); // warm-up
    const times = [];
    for (let i = 0; i < RUNS; i++) {
      const start = performance.now();
      fn();
      times.push(performance.now() - start);
    }
    times.sort((a, b) => a - b);
    return (times[RUNS / 2 - 1] + times[RUNS / 2]) / 2;
  };

  /** One track of 20,000 notes, each held 2 s, a new one every 10 ms over 48 keys. */
  const stressFile = () => {
    const events = [];
    const ticksPerSecond = 960;
    for (let i = 0; i < 20_000; i++) {
      const start = Math.round(i * 0.01 * ticksPerSecond);
      const noteNumber = 36 + ((i * 7) % 48);
      events.push({ tick: start, type: 'noteOn', channel: 0, noteNumber, velocity: 40 + (i % 80) });
      events.push({ tick: start + 2 * ticksPerSecond, type: 'noteOff', channel: 0, noteNumber, velocity: 0 });
    }
    events.sort((a, b) => a.tick - b.tick);
    let last = 0;
    const track = events.map(({ tick, ...e }) => {
      const deltaTime = tick - last;
      last = tick;
      return { ...e, deltaTime };
    });
    track.push({ deltaTime: 0, meta: true, type: 'endOfTrack' });
    return Uint8Array.from(writeMidi({ header: { format: 1, numTracks: 1, ticksPerBeat: 480 }, tracks: [track] }));
  };

  const fixtures = join(appDir, 'src/shared/lib/music/fixtures');
  const files = readdirSync(fixtures)
    .filter((f) => f.endsWith('.mid'))
    .map((f) => ({ name: f, bytes: readFileSync(join(fixtures, f)) }));
  files.push({ name: 'simple.mid', bytes: readFileSync(join(appDir, 'static/fixtures/simple.mid')) });
  files.push({ name: 'stress (20,000 overlapping notes, one track)', bytes: stressFile() });

  const rows = [];
  for (const { name, bytes } of files) {
    const piece = parseMidiPiece(bytes);
    const isStress = name.startsWith('stress');
    const tone = isStress ? median1(() => new Midi(bytes)) : median(() => new Midi(bytes));
    rows.push({
      file: name,
      bytes: bytes.length,
      notes: piece.notes.length,
      'parse ms': median(() => parseMidiPiece(bytes)).toFixed(2),
      'segment+hands ms': median(() => {
        segmentPiece(piece);
        assignHands(piece);
      }).toFixed(2),
      phrases: segmentPiece(piece).phrases.length,
      '@tonejs/midi ms': tone.toFixed(2) + (isStress ? ' (1 run)' : '')
    });
  }
  console.log(`median of ${RUNS} runs, node ${process.version}`);
  console.table(rows);

  function median1(fn) {
    const start = performance.now();
    fn();
    return performance.now() - start;
  }
} finally {
  await vite.close();
}
