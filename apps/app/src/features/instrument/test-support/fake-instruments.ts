// Test fixture: the window shell's bridge with a Bluetooth LE radio that hears a few devices and
// one wired MIDI port, so the connect panel runs its real sessions in jsdom and in a browser.
// A test can drop the link, push notifications and read what was written.
import { BLE_MIDI_CHARACTERISTIC_UUID, BLE_MIDI_SERVICE_UUID, type MidiPort } from '$shared/lib/instrument';
import type { ConnectionState, MidiMessage, MidiSession, MidiTransport, SavedMidiDevice } from '$shared/lib/instrument';
import { fakeShellWithChannels } from '$shared/lib/instrument/test-support/fake-transports';
import type MidiConnectPanel from '../MidiConnectPanel.svelte';

export const PIANO_ADDRESS = 'AA:BB:CC:DD:EE:01';

/** What the radio hears: the piano, a device without a name, a far device not seen lately. */
export const HEARD_DEVICES = [
  { address: '11:22:33:44:55:66', name: 'Kitchen speaker', rssi: null, services: [], isBonded: false },
  {
    address: PIANO_ADDRESS,
    name: 'Stage Piano <b>88</b>',
    rssi: -52,
    services: [BLE_MIDI_SERVICE_UUID],
    isBonded: true
  },
  { address: 'AA:BB:CC:DD:EE:02', name: '', rssi: -70, services: [BLE_MIDI_SERVICE_UUID], isBonded: false }
];

export const WIRED_PORTS: MidiPort[] = [
  { id: 'Midi Through:Midi Through Port-0 14:0', name: 'Midi Through:Midi Through Port-0 14:0', direction: 'both' },
  { id: 'Digital Piano:Digital Piano MIDI 1 24:0', name: 'Digital Piano MIDI 1', direction: 'both' }
];

export interface FakeInstrumentsOptions {
  devices?: unknown[];
  ports?: MidiPort[];
  /** Addresses whose connect fails with the plug-in's text. */
  refuse?: string[];
}

export function installFakeInstruments(
  target: { __KEYLOFT_INTERNALS__?: unknown },
  options: FakeInstrumentsOptions = {}
) {
  const devices = options.devices ?? HEARD_DEVICES;
  const channels = { scan: null as unknown, drop: null as unknown, data: null as unknown };
  const written: number[][] = [];
  const shell = fakeShellWithChannels((cmd, args) => {
    switch (cmd) {
      case 'plugin:wendle|check_permissions':
        return true;
      case 'plugin:wendle|scan':
        channels.scan = args.onDevices;
        // The plug-in answers at once with what it knows (nothing yet), then streams.
        queueMicrotask(() => {
          shell.send(channels.scan, []);
          setTimeout(() => shell.send(channels.scan, devices), 20);
        });
        return null;
      case 'plugin:wendle|connect':
        if (options.refuse?.includes(String(args.address))) throw 'device not found';
        channels.drop = args.onDisconnect;
        return null;
      case 'plugin:wendle|list_services':
        return [
          {
            uuid: BLE_MIDI_SERVICE_UUID,
            characteristics: [{ uuid: BLE_MIDI_CHARACTERISTIC_UUID, descriptors: [], properties: 0x1c }]
          }
        ];
      case 'plugin:wendle|subscribe':
        channels.data = args.onData;
        return null;
      case 'plugin:wendle|send':
        written.push([...(args.data as number[])]);
        return null;
      case 'plugin:wendle|disconnect': {
        const drop = channels.drop;
        channels.drop = null;
        if (drop) queueMicrotask(() => shell.send(drop, null));
        return null;
      }
      case 'midi_list_ports':
        return options.ports ?? WIRED_PORTS;
      case 'plugin:event|listen':
        return 1;
      default:
        return null;
    }
  });
  target.__KEYLOFT_INTERNALS__ = shell.window.__KEYLOFT_INTERNALS__;
  return {
    calls: shell.calls,
    written,
    /** The instrument drops the link on its own. */
    drop() {
      const drop = channels.drop;
      channels.drop = null;
      if (drop) shell.send(drop, null);
    },
    /** A BLE-MIDI notification from the instrument. */
    notify(value: number[]) {
      if (channels.data) shell.send(channels.data, value);
    }
  };
}

/** What the panel harness shows a test of its bound values and callbacks. */
export interface Seen {
  connectionState: ConnectionState;
  transport: MidiTransport;
  session: MidiSession | null;
  open: boolean;
  panel: MidiConnectPanel | null;
  notes: MidiMessage[];
  toasts: string[];
  connected: SavedMidiDevice[];
  setOpen(open: boolean): void;
}

export function newSeen(): Seen {
  return {
    connectionState: 'disconnected',
    transport: 'ble',
    session: null,
    open: false,
    panel: null,
    notes: [],
    toasts: [],
    connected: [],
    setOpen: () => {}
  };
}
