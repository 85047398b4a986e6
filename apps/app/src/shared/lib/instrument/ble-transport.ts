// Bluetooth LE MIDI instruments: the transport over the plug-in, the ranking of scanned devices
// for the connect list, the GATT steps with their waits and stage tags, and `BleMidiInput`, the
// session that connects, subscribes to the MIDI characteristic and decodes its notifications.
//
// Everything runs on the page thread. Notifications are decoded in a microtask after their
// arrival time is taken. Device names and addresses come from the radio: they are kept as text
// and never interpreted.
//
// Errors: "BleMidiInput.connect: device address required", "BleMidiInput: not connected";
// connect failures carry a stage prefix "[connect] ", "[gatt] " or "[subscribe] ", and pairing
// and time-out failures get advice appended (`withBleHint`).
import {
  BLE_MIDI_CHARACTERISTIC_UUID,
  BLE_MIDI_SERVICE_UUID,
  controlChangeBlePacket,
  decodeBleMidiPacket,
  noteOffBlePacket,
  noteOnBlePacket
} from './ble-midi-codec';
import { createListenerSet, type ListenerSet } from './listeners';
import {
  CC_ALL_NOTES_OFF,
  CC_VOLUME,
  type ConnectionState,
  type MidiListener,
  type MidiMessage,
  type MidiSession
} from './types';
import {
  wendleConnect,
  wendleDisconnect,
  wendleListServices,
  wendleRecv,
  wendleScan,
  wendleSend,
  wendleStopScan,
  wendleSubscribe,
  wendleUnsubscribe,
  type WendleDevice,
  type WendleWriteType
} from './wendle';

/** A scanned device as the pages keep it. */
export interface BleScanDevice {
  address: string;
  name: string;
  rssi: number | null;
  services: string[];
  isBonded: boolean;
}

/** One row of the connect list. */
export interface BleMidiDevice {
  address: string;
  name: string;
  rssi: number | null;
  advertisesMidi: boolean;
  isBonded: boolean;
}

export interface GattServiceInfo {
  uuid: string;
  characteristics: Array<{ uuid: string }>;
}

export interface BleTransport {
  scan(timeoutMs: number, onDevices: (devices: BleScanDevice[]) => void): Promise<void>;
  stopScan(): Promise<void>;
  connect(address: string, onDisconnect?: () => void): Promise<void>;
  disconnect(): Promise<void>;
  listServices(address: string): Promise<GattServiceInfo[]>;
  read(characteristic: string, service?: string): Promise<unknown>;
  subscribe(
    characteristic: string,
    service: string | undefined,
    onData: (value: number[] | Uint8Array) => void
  ): Promise<void>;
  unsubscribe(characteristic: string, service?: string): Promise<void>;
  send(characteristic: string, data: number[], writeType?: WendleWriteType, service?: string): Promise<void>;
}

const text = (v: unknown) => (typeof v === 'string' ? v : '');

/** The page's subset of a plug-in device record. */
export function toBleScanDevice(raw: WendleDevice): BleScanDevice {
  return {
    address: text(raw.address),
    name: text(raw.name),
    rssi: typeof raw.rssi === 'number' && Number.isFinite(raw.rssi) ? raw.rssi : null,
    services: Array.isArray(raw.services) ? raw.services.filter((s): s is string => typeof s === 'string') : [],
    isBonded: raw.isBonded === true
  };
}

export function createWendleTransport(): BleTransport {
  return {
    scan: (timeoutMs, onDevices) =>
      wendleScan(
        (list) =>
          onDevices((Array.isArray(list) ? list : []).filter((d) => d && typeof d === 'object').map(toBleScanDevice)),
        timeoutMs
      ),
    stopScan: () => wendleStopScan().catch(() => {}),
    connect: (address, onDisconnect) => wendleConnect(address, onDisconnect),
    disconnect: () => wendleDisconnect(),
    read: (characteristic, service) => wendleRecv(characteristic, service),
    subscribe: (characteristic, service, onData) => wendleSubscribe(characteristic, service, onData),
    unsubscribe: (characteristic, service) => wendleUnsubscribe(characteristic, service),
    async listServices(address) {
      const answer = await wendleListServices(address);
      if (typeof answer === 'string') throw new Error(answer || 'Failed to list GATT services');
      if (!Array.isArray(answer)) throw new Error('Failed to list GATT services');
      return answer.map((s) => ({
        uuid: text(s?.uuid),
        characteristics: (Array.isArray(s?.characteristics) ? s.characteristics : []).map((c) => ({
          uuid: text(c?.uuid)
        }))
      }));
    },
    send: (characteristic, data, writeType = 'withoutResponse', service) =>
      wendleSend(characteristic, data, writeType, service)
  };
}

// --- devices ---

export const normalizeUuid = (uuid: string) => uuid.trim().toLowerCase();

const MIDI_SERVICE = normalizeUuid(BLE_MIDI_SERVICE_UUID);

export function advertisesMidiService(services: readonly string[]): boolean {
  return services.some((s) => typeof s === 'string' && normalizeUuid(s) === MIDI_SERVICE);
}

export function isListableBleDevice(device: BleScanDevice): boolean {
  return device.name.trim() !== '' || advertisesMidiService(device.services);
}

export function toBleMidiDevice(device: BleScanDevice): BleMidiDevice {
  return {
    address: device.address,
    name: device.name,
    rssi: device.rssi,
    advertisesMidi: advertisesMidiService(device.services),
    isBonded: device.isBonded
  };
}

/**
 * Ranking score. A device without signal strength (a cached record, often far away) gets no
 * signal points, so it never outranks one that is heard.
 */
export function bleDeviceScore(device: BleMidiDevice): number {
  let score = 0;
  if (device.advertisesMidi) score += 100;
  const n = device.name.trim().toLowerCase();
  if (n.includes('ble midi')) score += 80;
  if (n.includes('midi')) score += 40;
  if (device.isBonded) score += 10;
  if (typeof device.rssi === 'number' && Number.isFinite(device.rssi))
    score += Math.min(50, Math.max(0, device.rssi + 100));
  return score;
}

export function rankBleDevices(devices: readonly BleMidiDevice[]): BleMidiDevice[] {
  return devices
    .map((device, index) => ({ device, index, score: bleDeviceScore(device) }))
    .sort((a, b) => b.score - a.score || a.index - b.index)
    .map((e) => e.device);
}

export function isLikelyMidiDevice(device: BleMidiDevice): boolean {
  return device.advertisesMidi || device.name.trim().toLowerCase() === 'ble midi';
}

/** The fresh list in the on-screen order of the previous one, likely MIDI devices first. */
export function mergeBleDeviceLists(
  previous: readonly BleMidiDevice[],
  next: readonly BleMidiDevice[]
): BleMidiDevice[] {
  const fresh = new Map<string, BleMidiDevice>();
  for (const d of next) if (!fresh.has(d.address)) fresh.set(d.address, d);
  const order: string[] = [];
  const taken = new Set<string>();
  for (const d of [...previous, ...next]) {
    if (fresh.has(d.address) && !taken.has(d.address)) {
      taken.add(d.address);
      order.push(d.address);
    }
  }
  const merged = order.map((a) => fresh.get(a)!);
  return [...merged.filter(isLikelyMidiDevice), ...merged.filter((d) => !isLikelyMidiDevice(d))];
}

// --- GATT steps ---

export const sleepMs = (ms: number) => new Promise<void>((ok) => setTimeout(ok, ms));

const messageOf = (error: unknown) =>
  error instanceof Error
    ? error.message
    : typeof error === 'string'
      ? error
      : error && typeof error === 'object' && typeof (error as { message?: unknown }).message === 'string'
        ? (error as { message: string }).message
        : String(error);

export function isTransientGattError(error: unknown): boolean {
  const m = messageOf(error).toLowerCase();
  return ['no service', 'not ready', 'not found', 'discover', 'empty', 'timed out', 'timeout'].some((w) =>
    m.includes(w)
  );
}

const PAIRING_HINT =
  ' — complete OS Bluetooth pairing/bonding if prompted, then Connect again to BLE MIDI (on an FP-30X, not its “FP-30X Audio” entry).';
const PHONE_HINT = ' — disconnect the piano from phones so it keeps advertising as BLE MIDI, then Scan → Connect.';

export function withBleHint(error: unknown): Error {
  const message = messageOf(error);
  const m = message.toLowerCase();
  if (['bond', 'pair', 'encrypt', 'auth', 'insufficient'].some((w) => m.includes(w)))
    return new Error(message + PAIRING_HINT);
  if (m.includes('timeout') || m.includes('timed out')) return new Error(message + PHONE_HINT);
  return error instanceof Error ? error : new Error(message);
}

export type BleStage = 'gatt' | 'connect' | 'subscribe';

export function tagBleError(stage: BleStage, error: unknown): Error {
  return withBleHint(new Error(`[${stage}] ${messageOf(error)}`));
}

export const NO_MIDI_SERVICE_TEXT = 'GATT ready but no BLE-MIDI service UUID — wrong device or still discovering';
const NO_SERVICE_AFTER_RETRIES =
  'No BLE-MIDI GATT service after retries. Disconnect phones and keep the piano advertising as BLE MIDI.';

export async function waitForMidiService(
  transport: BleTransport,
  address: string,
  { retries, initialDelayMs }: { retries: number; initialDelayMs: number }
): Promise<GattServiceInfo[]> {
  await sleepMs(initialDelayMs);
  let last: unknown = null;
  for (let a = 1; a <= retries; a++) {
    try {
      const services = await transport.listServices(address);
      if (services.some((s) => normalizeUuid(s.uuid) === MIDI_SERVICE)) return services;
      last = new Error(NO_MIDI_SERVICE_TEXT);
    } catch (err) {
      last = err;
      if (!isTransientGattError(err) && a === retries) throw tagBleError('gatt', err);
    }
    if (a < retries) await sleepMs(150 * a);
  }
  throw tagBleError('gatt', last ?? new Error(NO_SERVICE_AFTER_RETRIES));
}

export async function subscribeWithRetry(
  transport: BleTransport,
  onData: (value: number[] | Uint8Array) => void,
  attempts: number
): Promise<void> {
  let last: unknown = null;
  for (let a = 1; a <= attempts; a++) {
    try {
      await transport.subscribe(BLE_MIDI_CHARACTERISTIC_UUID, BLE_MIDI_SERVICE_UUID, onData);
      return;
    } catch (err) {
      last = err;
      if (!isTransientGattError(err) && a === attempts) throw err;
    }
    if (a < attempts) await sleepMs(150 * a);
  }
  throw last ?? new Error('subscribe failed');
}

const pageNow = () => (typeof performance !== 'undefined' ? performance.now() : Date.now());

/** The notification callback: arrival time taken at once, decoding and delivery in a microtask. */
export function bleMidiDataHandler(listeners: ListenerSet<MidiMessage>): (value: number[] | Uint8Array) => void {
  return (value) => {
    const arrival = pageNow();
    const bytes =
      value instanceof Uint8Array ? value : Uint8Array.from(Array.isArray(value) ? value : [], (v) => Number(v) & 255);
    queueMicrotask(() => {
      for (const message of decodeBleMidiPacket(bytes, arrival)) listeners.emit(message);
    });
  };
}

export function sendBleMidi(transport: BleTransport, packet: number[]): Promise<void> {
  return transport.send(BLE_MIDI_CHARACTERISTIC_UUID, packet, 'withoutResponse', BLE_MIDI_SERVICE_UUID);
}

export const sendNoteOnBle = (t: BleTransport, note: number, velocity: number, channel = 0) =>
  sendBleMidi(t, noteOnBlePacket(note, velocity, channel));
export const sendNoteOffBle = (t: BleTransport, note: number, velocity = 0, channel = 0) =>
  sendBleMidi(t, noteOffBlePacket(note, velocity, channel));
export const sendControlChangeBle = (t: BleTransport, controller: number, value: number, channel = 0) =>
  sendBleMidi(t, controlChangeBlePacket(controller, value, channel));

// --- the session ---

export interface BleMidiInputOptions {
  transport: BleTransport;
  scanTimeoutMs?: number;
  gattRetries?: number;
  gattInitialDelayMs?: number;
}

export class BleMidiInput implements MidiSession {
  #transport: BleTransport;
  #scanTimeoutMs: number;
  #gattRetries: number;
  #gattInitialDelayMs: number;
  #listeners = createListenerSet<MidiMessage>();
  #state: ConnectionState = 'disconnected';
  #address: string | undefined;
  #subscribed = false;
  #pageDisconnect = false;
  #onRemoteDisconnect: (() => void) | null = null;
  /** Counts links; the plug-in reports a drop after the fact, so an old link's report is stale. */
  #link = 0;

  constructor(options: BleMidiInputOptions) {
    this.#transport = options.transport;
    this.#scanTimeoutMs = options.scanTimeoutMs ?? 12000;
    this.#gattRetries = options.gattRetries ?? 5;
    this.#gattInitialDelayMs = options.gattInitialDelayMs ?? 250;
  }

  static rankDevices(devices: readonly BleMidiDevice[]): BleMidiDevice[] {
    return rankBleDevices(devices);
  }

  get state(): ConnectionState {
    return this.#state;
  }

  setOnRemoteDisconnect(callback: (() => void) | null): void {
    this.#onRemoteDisconnect = callback;
  }

  async scan(timeoutMs = this.#scanTimeoutMs, onUpdate?: (devices: BleMidiDevice[]) => void): Promise<BleMidiDevice[]> {
    const seen = new Map<string, BleMidiDevice>();
    const ranked = () => rankBleDevices([...seen.values()]);
    await this.#transport.scan(timeoutMs, (list) => {
      for (const d of list) if (isListableBleDevice(d)) seen.set(d.address, toBleMidiDevice(d));
      onUpdate?.(ranked());
    });
    const result = ranked();
    onUpdate?.(result);
    return result;
  }

  stopScan(): Promise<void> {
    return this.#transport.stopScan();
  }

  async connect(address?: string): Promise<void> {
    const target = address ?? this.#address;
    if (target === undefined || target === '') throw new Error('BleMidiInput.connect: device address required');
    if (this.#state === 'connected' && this.#address === target) return;
    if (this.#state === 'connected') await this.disconnect();
    this.#state = 'connecting';
    this.#address = target;
    this.#pageDisconnect = false;
    const link = ++this.#link;
    try {
      await this.#transport.stopScan().catch(() => {});
      try {
        await this.#transport.connect(target, () => this.#dropped(link));
      } catch (err) {
        throw tagBleError('connect', err);
      }
      await waitForMidiService(this.#transport, target, {
        retries: this.#gattRetries,
        initialDelayMs: this.#gattInitialDelayMs
      });
      await this.#transport.read(BLE_MIDI_CHARACTERISTIC_UUID, BLE_MIDI_SERVICE_UUID).catch(() => {});
      try {
        await subscribeWithRetry(this.#transport, bleMidiDataHandler(this.#listeners), this.#gattRetries);
      } catch (err) {
        throw tagBleError('subscribe', err);
      }
      this.#subscribed = true;
      this.#state = 'connected';
    } catch (err) {
      this.#state = 'disconnected';
      this.#subscribed = false;
      await this.#transport.disconnect().catch(() => {});
      const message = messageOf(err);
      throw message.startsWith('[') ? (err instanceof Error ? err : new Error(message)) : withBleHint(err);
    }
  }

  #dropped(link: number): void {
    if (link !== this.#link) return;
    this.#subscribed = false;
    const remote = this.#state === 'connected' && !this.#pageDisconnect;
    this.#state = 'disconnected';
    if (remote) this.#onRemoteDisconnect?.();
  }

  async disconnect(): Promise<void> {
    if (this.#state === 'disconnected' && !this.#subscribed) return;
    this.#pageDisconnect = true;
    if (this.#subscribed) {
      this.#subscribed = false;
      await this.#transport.unsubscribe(BLE_MIDI_CHARACTERISTIC_UUID, BLE_MIDI_SERVICE_UUID).catch(() => {});
    }
    try {
      await this.#transport.disconnect();
    } finally {
      this.#state = 'disconnected';
    }
  }

  subscribe(listener: MidiListener): () => void {
    return this.#listeners.add(listener);
  }

  #connected(): void {
    if (this.#state !== 'connected') throw new Error('BleMidiInput: not connected');
  }

  async noteOn(note: number, velocity: number, channel = 0): Promise<void> {
    this.#connected();
    await sendNoteOnBle(this.#transport, note, velocity, channel);
  }
  async noteOff(note: number, velocity = 0, channel = 0): Promise<void> {
    this.#connected();
    await sendNoteOffBle(this.#transport, note, velocity, channel);
  }
  async controlChange(controller: number, value: number, channel = 0): Promise<void> {
    this.#connected();
    await sendControlChangeBle(this.#transport, controller, value, channel);
  }
  setVolume(value: number, channel = 0): Promise<void> {
    return this.controlChange(CC_VOLUME, value, channel);
  }
  allNotesOff(channel = 0): Promise<void> {
    return this.controlChange(CC_ALL_NOTES_OFF, 0, channel);
  }
}

export function createBleMidiInput(): BleMidiInput {
  return new BleMidiInput({ transport: createWendleTransport() });
}
