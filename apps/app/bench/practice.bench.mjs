// The practice engine's frame loop in node: `createPlaybackSession` driven by hand-stepped
// frames of 16.667 ms through the 20,000-note stress file, with both hands, one hand, wait for
// keys (stalled) and a phrase loop. The baseline is the least a frame must do: one clock tick
// and one scan for the sounding pitches.
//
//   cd apps/app && node --expose-gc bench/practice.bench.mjs
//
// Prints script time per frame (median, p95, max) and the heap before and after each run;
// not a test, nothing is asserted.
import { performance } from 'node:perf_hooks';
import { createModuleLoader } from './module-loader.mjs';
import { stressFile } from './stress-file.mjs';

const FRAME_MS = 1000 / 60;
const gc = globalThis.gc ?? (() => {});
if (!globalThis.gc) console.log('(run with --expose-gc for heap figures after collection)');

const modules = await createModuleLoader();

/** A Web Audio context that does nothing and keeps nothing, so the engine's own cost shows. */
function silentContext() {
  const param = () => ({
    value: 1,
    setValueAtTime() {},
    exponentialRampToValueAtTime() {},
    cancelScheduledValues() {}
  });
  const node = () => ({ gain: param(), frequency: param(), type: 'sine', connect() {}, start() {}, stop() {} });
  return {
    state: 'running',
    currentTime: 0,
    destination: node(),
    resume: async () => {},
    createGain: node,
    createOscillator: node
  };
}

/** An instrument that takes every message at once. */
const silentInstrument = () => {
  const done = Promise.resolve();
  return {
    state: 'connected',
    connect: () => done,
    disconnect: () => done,
    subscribe: () => () => {},
    noteOn: () => done,
    noteOff: () => done,
    controlChange: () => done,
    setVolume: () => done,
    allNotesOff: () => done
  };
};

const percentile = (sorted, q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
const mb = (bytes) => (bytes / 1048576).toFixed(2);

try {
  const music = await modules.load('/src/shared/lib/music/index.ts');
  const practice = await modules.load('/src/shared/lib/practice/index.ts');
  const sound = await modules.load('/src/shared/lib/sound/index.ts');
  const { defaultSettings } = await modules.load('/src/shared/lib/settings/record.ts');

  const piece = music.parseMidiPiece(stressFile());
  const assignment = music.assignHands(piece);

  /** Manual frames: the loop asks for one, the bench runs it. */
  function manualTimers() {
    let time = 0;
    let pending = null;
    return {
      now: () => time,
      requestAnimationFrame: (cb) => ((pending = cb), 1),
      cancelAnimationFrame: () => (pending = null),
      step() {
        time += FRAME_MS;
        const cb = pending;
        pending = null;
        if (cb) cb(time);
        return cb !== null;
      }
    };
  }

  async function run(name, { handMode = 'both', waitForKeys = false, loop = false, frames = Infinity, seek = 0 }) {
    const timers = manualTimers();
    const base = defaultSettings();
    const settings = {
      ...base,
      mode: 'learn',
      learnSubmode: 'midi',
      playback: { waitForKeys, hearMidiFile: true },
      audio: { ...base.audio, device: { ...base.audio.device, engine: 'webaudio' } }
    };
    const instrument = silentInstrument();
    const audio = sound.createAudioRouting({
      getSettings: () => settings,
      setSettings: () => {},
      getConnectionState: () => 'connected',
      getMidiSession: () => instrument,
      synth: sound.createSoundEngine('webaudio', { audioContext: silentContext }),
      scheduler: { now: timers.now, yieldTask() {}, setTimer() {}, clearTimer() {} }
    });
    const score = practice.createMidiScore();
    const session = practice.createPlaybackSession({
      getSettings: () => settings,
      getConnectionState: () => 'connected',
      audio,
      keysSatisfied: (p) => p.length === 0,
      midiScore: score,
      timers,
      reportPractice: () => {}
    });
    session.handleMidiLoad(piece, 'stress.mid');
    session.handMode = handMode;
    if (loop) {
      const phrases = session.segmentation.phrases;
      session.selectPhrase(phrases[Math.floor(phrases.length / 2)].id);
    } else if (seek > 0) {
      session.clock.seek(seek);
    }
    await session.play();
    const times = [];
    // The first tenth warms the JIT; the heap is taken after it.
    let heapStart = 0;
    const warm = Math.min(600, Number.isFinite(frames) ? Math.floor(frames / 10) : 600);
    for (let i = 0; i < frames; i++) {
      if (i === warm) {
        gc();
        heapStart = process.memoryUsage().heapUsed;
      }
      const t0 = performance.now();
      const more = timers.step();
      const dt = performance.now() - t0;
      if (!more) break;
      if (i >= warm) times.push(dt);
      if (!session.playing && !session.stalled) break;
    }
    gc();
    const heapEnd = process.memoryUsage().heapUsed;
    const stalled = session.stalled;
    const stillPlaying = session.playing;
    session.pause();
    times.sort((a, b) => a - b);
    return {
      case: name,
      frames: times.length,
      'median ms': percentile(times, 0.5).toFixed(3),
      'p95 ms': percentile(times, 0.95).toFixed(3),
      'max ms': times[times.length - 1].toFixed(3),
      'heap MB (after warm-up → end)': `${mb(heapStart)} → ${mb(heapEnd)}`,
      'playing at end': stillPlaying,
      'stalled at end': stalled
    };
  }

  function baseline() {
    const clock = new practice.PlaybackClock();
    clock.duration = piece.duration;
    let time = 0;
    clock.play(time);
    const times = [];
    while (clock.playing) {
      time += FRAME_MS;
      const t0 = performance.now();
      clock.tick(time);
      music.soundingPitchesAt(piece, clock.currentTime, { handMode: 'both', assignment });
      times.push(performance.now() - t0);
    }
    times.sort((a, b) => a - b);
    return {
      case: 'baseline: clock tick + sounding pitches',
      frames: times.length,
      'median ms': percentile(times, 0.5).toFixed(3),
      'p95 ms': percentile(times, 0.95).toFixed(3),
      'max ms': times[times.length - 1].toFixed(3),
      'heap MB (after warm-up → end)': '',
      'playing at end': false,
      'stalled at end': false
    };
  }

  const rows = [baseline()];
  rows.push(await run('both hands, whole piece', {}));
  rows.push(await run('right hand, whole piece', { handMode: 'right' }));
  rows.push(await run('wait for keys, stalled at 100 s', { waitForKeys: true, seek: 100, frames: 6000 }));
  rows.push(await run('phrase loop (middle phrase), 12,000 frames', { loop: true, frames: 12_000 }));
  console.log(
    `${piece.notes.length} notes, ${piece.duration.toFixed(1)} s; frames of ${FRAME_MS.toFixed(3)} ms; node ${process.version}`
  );
  console.table(rows);
} finally {
  await modules.close();
}
