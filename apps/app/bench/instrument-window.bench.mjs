// End-to-end latency of a Bluetooth LE MIDI note in the real window: from the moment the bench
// asks our fake BlueZ to push a characteristic value (D-Bus PropertiesChanged) to the note
// reaching the connect panel's page listener, through the plug-in, its notification queue, the
// page channel, the decoder and the session. Both ends read the same wall clock in sub-
// milliseconds, so the figure includes the fake's own handling of the request (an upper bound).
//
//   node apps/app/bench/instrument-window.bench.mjs      (needs the automation build)
//
// Prints p50 and p99 over 1,000 notes sent one at a time (each awaited in the page before the
// next) and over the same notes in a burst, with the round trip of a `log` request to the fake
// (no signal, nothing reaches the page) as the baseline of the same run; nothing is asserted.
import { performance } from 'node:perf_hooks';
import { MIDI_CHAR, PIANO, startPanelWindow } from '../native/tests/window/instrument-window.mjs';

const NOTES = 1000;
const now = () => performance.timeOrigin + performance.now();
const pct = (sorted, p) => sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
const line = (name, values) => {
  const sorted = [...values].sort((a, b) => a - b);
  console.log(
    `${name.padEnd(50)} p50 ${pct(sorted, 50).toFixed(2)} ms  p99 ${pct(sorted, 99).toFixed(2)} ms  (n=${sorted.length})`
  );
};

// Each note carries its number (note 20..119, velocity 1..10), so arrivals pair with pushes.
const noteOf = (i) => [20 + (i % 100), 1 + Math.floor(i / 100)];

const w = await startPanelWindow();
try {
  await w.connect();
  const baseline = [];
  for (let i = 0; i < 200; i++) {
    const t0 = now();
    await w.bluez.cmd({ op: 'log' });
    baseline.push(now() - t0);
  }
  line('baseline: fake BlueZ request round trip', baseline);

  // One note at a time: push, then wait in the page for it, so no note queues behind another.
  const single = [];
  for (let i = 0; i < NOTES; i++) {
    const [note, velocity] = noteOf(i);
    await w.app.script('window.__arrivals.length = 0; return true;');
    const t0 = now();
    await w.bluez.cmd({
      op: 'notify',
      address: PIANO,
      characteristic: MIDI_CHAR,
      value: [0x80, 0x80, 0x90, note, velocity]
    });
    const got = await w.app.run(
      'while (window.__arrivals.length === 0) await new Promise((r) => setTimeout(r, 0)); return window.__arrivals[0];'
    );
    if (got.value && got.value[0] === note && got.value[1] === velocity) single.push(got.value[2] - t0);
  }
  line('fake BlueZ push -> page listener, one at a time', single);

  // The same 1,000 notes back to back: what a burst costs, queueing included.
  await w.app.script('window.__arrivals.length = 0; return true;');
  const pushed = new Map();
  for (let i = 0; i < NOTES; i++) {
    const [note, velocity] = noteOf(i);
    pushed.set(`${note}:${velocity}`, now());
    await w.bluez.cmd({
      op: 'notify',
      address: PIANO,
      characteristic: MIDI_CHAR,
      value: [0x80, 0x80, 0x90, note, velocity]
    });
  }
  await w.app.waitFor(() => w.app.script(`return window.__arrivals.length >= ${NOTES}`), 60_000).catch(() => {});
  const arrivals = await w.app.script('return window.__arrivals');
  const burst = arrivals
    .map(([note, velocity, at]) => at - (pushed.get(`${note}:${velocity}`) ?? NaN))
    .filter((ms) => Number.isFinite(ms));
  line('fake BlueZ push -> page listener, in a burst', burst);
  console.log(`one at a time: ${single.length}/${NOTES} arrived; burst: ${arrivals.length}/${NOTES} arrived`);
} finally {
  await w.stop();
}
