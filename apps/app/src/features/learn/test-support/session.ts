// A practice session on fake frames and a fake audio context, for the learn screens' tests.
import type { Piece, PieceNote } from '$shared/lib/music';
import { InstrumentInput } from '$shared/lib/instrument';
import { createPracticeSession } from '$shared/lib/practice';
import { defaultSettings, type AppSettings } from '$shared/lib/settings';
import { createSoundEngine } from '$shared/lib/sound/engine';
import { FakeAudioContext, ManualFrames, ManualScheduler } from '$shared/lib/sound/test-support/fake-audio';

/** One note each half second for the given length: enough for several phrases and stages. */
export function steadyPiece(seconds: number, pitch = 60): Piece {
  const notes: PieceNote[] = [];
  for (let t = 0; t < seconds; t += 0.5)
    notes.push({ pitch: pitch + ((t * 2) % 5), onset: t, duration: 0.4, velocity: 90, channel: 0 });
  return { name: 'steady', duration: seconds, tempoBpm: 120, notes, ppq: 480, tempos: [], timeSignatures: [] };
}

export function practiceFixture(patch: (s: AppSettings) => AppSettings = (s) => s) {
  const base = defaultSettings();
  let settings = patch({
    ...base,
    mode: 'learn',
    learnSubmode: 'midi',
    audio: { ...base.audio, device: { ...base.audio.device, engine: 'webaudio' } }
  });
  const frames = new ManualFrames();
  const input = new InstrumentInput();
  const session = createPracticeSession({
    getSettings: () => settings,
    setSettings: (s) => (settings = s),
    input,
    timers: frames,
    scheduler: new ManualScheduler(frames),
    synth: createSoundEngine('webaudio', { audioContext: () => new FakeAudioContext() }),
    reportPractice: () => {}
  });
  return {
    session,
    input,
    frames,
    get settings() {
      return settings;
    },
    advance(ms: number) {
      const end = frames.time + ms;
      while (frames.time < end) frames.frame(Math.min(16, end - frames.time));
    }
  };
}
