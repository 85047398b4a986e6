// Page-side latency of a Bluetooth LE MIDI note in node: from a notification value handed to the
// subscription's callback channel (as the shell delivers it) through the channel's ordering, the
// transport, the decoder and the session to a listener. The shell is a stand-in here; the
// native half (BlueZ to the channel) is not included.
//
//   cd apps/app && node bench/instrument.bench.mjs
//
// Prints p50 and p99 over 1,000 notes, with a bare microtask hop as the baseline of the same
// run; not a test, nothing is asserted.
import { performance } from 'node:perf_hooks';
import { createModuleLoader } from './module-loader.mjs';

const NOTES = 1000;
const modules = await createModuleLoader();

try {
  const { fakeShellWithChannels } = await modules.load('/src/shared/lib/instrument/test-support/fake-transports.ts');
  const instrument = await modules.load('/src/shared/lib/instrument/index.ts');
  const { BLE_MIDI_SERVICE_UUID, BLE_MIDI_CHARACTERISTIC_UUID, createBleMidiInput } = instrument;

  let onData = null;
  const shell = fakeShellWithChannels((cmd, args) => {
    if (cmd === 'plugin:wendle|list_services') {
      return [{ uuid: BLE_MIDI_SERVICE_UUID, characteristics: [{ uuid: BLE_MIDI_CHARACTERISTIC_UUID }] }];
    }
    if (cmd === 'plugin:wendle|subscribe') onData = args.onData;
    if (cmd === 'plugin:wendle|recv') return [];
    return null;
  });
  globalThis.window = shell.window;

  const input = createBleMidiInput();
  await input.connect('AA:BB:CC:DD:EE:01');

  const settle = () => new Promise((ok) => setImmediate(ok));
  const percentiles = (xs) => {
    const s = [...xs].sort((a, b) => a - b);
    const at = (p) => s[Math.min(s.length - 1, Math.floor(p * s.length))];
    return { 'p50 µs': (at(0.5) * 1000).toFixed(1), 'p99 µs': (at(0.99) * 1000).toFixed(1) };
  };

  const measure = async (send) => {
    const times = [];
    let sentAt = 0;
    const receive = () => times.push(performance.now() - sentAt);
    for (let i = 0; i < NOTES + 50; i++) {
      sentAt = performance.now();
      send(i, receive);
      await settle();
    }
    return times.slice(50);
  };

  let listener = () => {};
  input.subscribe(() => listener());
  const notes = await measure((i, receive) => {
    listener = receive;
    shell.send(onData, [0x80, 0x80, 0x90, 36 + (i % 60), 100]);
  });
  const baseline = await measure((_i, receive) => queueMicrotask(receive));

  console.log(`${NOTES} notes, node ${process.version}`);
  console.table([
    { path: 'notification channel -> session listener', ...percentiles(notes) },
    { path: 'baseline: one microtask hop', ...percentiles(baseline) }
  ]);
  await input.disconnect();
} finally {
  await modules.close();
}
