// Timing of the pages' music engine in node: parsing, segmentation and hand
// assignment on the test MIDI files and on a generated stress file.
//
//   cd apps/app && node bench/music.bench.mjs
//
// Prints the median of 20 runs per case; not a test, nothing is asserted.
import { readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { performance } from 'node:perf_hooks';
import { appDir, createModuleLoader } from './module-loader.mjs';
import tonejs from '@tonejs/midi';
import { stressFile } from './stress-file.mjs';

const { Midi } = tonejs;

const RUNS = 20;

const modules = await createModuleLoader();

try {
  const music = await modules.load('/src/shared/lib/music/index.ts');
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
  await modules.close();
}
