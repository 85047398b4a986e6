// Fakes of the instrument surroundings for unit tests: the shell's bridge with callback
// channels, the native wired-MIDI bridge and a Bluetooth LE transport. They log what the code
// under test asks of them and let a test play the instrument's side.
import type { BleScanDevice, BleTransport, GattServiceInfo } from '../ble-transport';
import { BLE_MIDI_CHARACTERISTIC_UUID, BLE_MIDI_SERVICE_UUID } from '../ble-midi-codec';
import type { MidiPort, NativeMidiBridge } from '../usb-midi';
import type { MidiMessage } from '../types';

export interface ShellCall {
  cmd: string;
  args: Record<string, unknown>;
}

/**
 * A stand-in for the shell's injected internals whose callbacks can be called back: a channel
 * argument ("__CHANNEL__:id") is answered through `send(id, message)`.
 */
export function fakeShellWithChannels(answer: (cmd: string, args: Record<string, unknown>) => unknown = () => null) {
  const calls: ShellCall[] = [];
  const callbacks = new Map<number, (raw: unknown) => void>();
  const sent = new Map<number, number>();
  let nextId = 1;
  const internals = {
    invoke: async (cmd: string, args: Record<string, unknown> = {}) => {
      calls.push({ cmd, args });
      return answer(cmd, args);
    },
    transformCallback: (fn: (raw: unknown) => void) => {
      const id = nextId++;
      callbacks.set(id, fn);
      return id;
    },
    unregisterCallback: (id: number) => void callbacks.delete(id),
    platform: 'linux'
  };
  const channelId = (arg: unknown) => Number(String(arg).replace('__CHANNEL__:', ''));
  return {
    calls,
    callbacks,
    window: { __KEYLOFT_INTERNALS__: internals },
    /** Sends one message to the channel passed as `arg` (in order, as the shell numbers them). */
    send(arg: unknown, message: unknown) {
      const id = channelId(arg);
      const index = sent.get(id) ?? 0;
      sent.set(id, index + 1);
      callbacks.get(id)?.({ index, message });
    }
  };
}

/** The native wired-MIDI commands in memory. */
export class FakeNativeBridge implements NativeMidiBridge {
  ports: MidiPort[] = [];
  sent: number[][] = [];
  connects: Array<[string, string | null | undefined]> = [];
  disconnects = 0;
  listening = 0;
  failConnect: string | null = null;
  failList: string | null = null;
  failDisconnect: string | null = null;
  failSend: string | null = null;
  #callbacks = new Set<(m: MidiMessage) => void>();

  async listPorts(): Promise<MidiPort[]> {
    if (this.failList !== null) throw this.failList;
    return this.ports.map((p) => ({ ...p }));
  }
  async connect(inputId: string, outputId?: string | null): Promise<void> {
    this.connects.push([inputId, outputId]);
    if (this.failConnect !== null) {
      const text = this.failConnect;
      this.failConnect = null;
      // The native bridge rejects with the plain error text.
      throw text;
    }
    if (!this.ports.some((p) => p.id === inputId)) throw `MIDI input port not found: ${inputId}`;
  }
  async disconnect(): Promise<void> {
    this.disconnects += 1;
    if (this.failDisconnect !== null) throw this.failDisconnect;
  }
  async send(status: number, data1: number, data2?: number | null): Promise<void> {
    if (this.failSend !== null) throw this.failSend;
    this.sent.push(data2 === undefined || data2 === null ? [status, data1] : [status, data1, data2]);
  }
  async listen(callback: (m: MidiMessage) => void) {
    this.#callbacks.add(callback);
    this.listening += 1;
    return () => {
      if (this.#callbacks.delete(callback)) this.listening -= 1;
    };
  }
  /** A message played on the instrument. */
  play(message: Omit<MidiMessage, 'timestamp'>, timestamp = 0): void {
    for (const cb of [...this.#callbacks]) cb({ ...message, timestamp });
  }
}

export interface TransportCall {
  op: string;
  args: unknown[];
}

/** A Bluetooth LE transport with one BLE-MIDI piano (or the devices a test gives it). */
export class FakeBleTransport implements BleTransport {
  calls: TransportCall[] = [];
  /** Packets written to the MIDI characteristic. */
  written: number[][] = [];
  services: GattServiceInfo[] = [
    { uuid: BLE_MIDI_SERVICE_UUID, characteristics: [{ uuid: BLE_MIDI_CHARACTERISTIC_UUID }] }
  ];
  /** Lists the next scans stream, one after the other. */
  scanLists: BleScanDevice[][] = [];
  /** Failures for the next calls of an operation, used up one per call (null: succeeds). */
  failures: Record<string, Array<string | Error | null>> = {};
  connectedAddress: string | null = null;
  /** When set, the drop report of a page disconnect waits in `lateDrops`, as the plug-in's may. */
  lateDrops: Array<() => void> | null = null;
  #onDisconnect: (() => void) | null = null;
  #onData: ((value: number[] | Uint8Array) => void) | null = null;
  #onDevices: ((list: BleScanDevice[]) => void) | null = null;

  #step(op: string, ...args: unknown[]): void {
    this.calls.push({ op, args });
    const failure = this.failures[op]?.shift();
    if (failure !== undefined && failure !== null) throw failure;
  }
  ops(): string[] {
    return this.calls.map((c) => c.op);
  }

  async scan(timeoutMs: number, onDevices: (list: BleScanDevice[]) => void): Promise<void> {
    this.#step('scan', timeoutMs);
    this.#onDevices = onDevices;
  }
  /** Streams the next list to the running scan. */
  stream(list: BleScanDevice[]): void {
    this.#onDevices?.(list);
  }
  async stopScan(): Promise<void> {
    this.calls.push({ op: 'stopScan', args: [] });
  }
  async connect(address: string, onDisconnect?: () => void): Promise<void> {
    this.#step('connect', address);
    this.connectedAddress = address;
    this.#onDisconnect = onDisconnect ?? null;
  }
  async disconnect(): Promise<void> {
    const was = this.connectedAddress;
    this.connectedAddress = null;
    this.#onData = null;
    this.#step('disconnect');
    // The plug-in reports every drop, the page's own disconnects included.
    if (was === null) return;
    if (this.lateDrops) {
      const cb = this.#onDisconnect;
      this.#onDisconnect = null;
      if (cb) this.lateDrops.push(cb);
    } else {
      this.#fireDisconnect();
    }
  }
  #fireDisconnect(): void {
    const cb = this.#onDisconnect;
    this.#onDisconnect = null;
    cb?.();
  }
  /** The instrument drops the link on its own. */
  drop(): void {
    this.connectedAddress = null;
    this.#onData = null;
    this.#fireDisconnect();
  }
  async listServices(address: string): Promise<GattServiceInfo[]> {
    this.#step('listServices', address);
    return this.services;
  }
  async read(characteristic: string, service?: string): Promise<unknown> {
    this.#step('read', characteristic, service);
    return [];
  }
  async subscribe(characteristic: string, service: string | undefined, onData: (value: number[] | Uint8Array) => void) {
    this.#step('subscribe', characteristic, service);
    this.#onData = onData;
  }
  async unsubscribe(characteristic: string, service?: string): Promise<void> {
    this.#step('unsubscribe', characteristic, service);
    this.#onData = null;
  }
  async send(characteristic: string, data: number[], writeType = 'withoutResponse', service?: string): Promise<void> {
    this.#step('send', characteristic, writeType, service);
    this.written.push([...data]);
  }
  /** A notification from the instrument. */
  notify(value: number[] | Uint8Array): void {
    this.#onData?.(value);
  }
}
