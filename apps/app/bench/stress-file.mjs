// The stress file of the pages' benchmarks: one track of 20,000 notes, each held 2 s, a new one
// every 10 ms over 48 keys (a piece of about 202 s).
import midiFile from 'midi-file';

const { writeMidi } = midiFile;

export function stressFile() {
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
}
