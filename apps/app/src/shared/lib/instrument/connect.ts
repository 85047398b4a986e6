// The connect operations behind the connect panel: listing wired ports, scanning for Bluetooth
// devices, connecting, disconnecting, switching transport, the test note and the remembered
// instrument. Each acts on a `MidiConnectHost` (the panel's state and callbacks) and never
// throws: a failure ends in one of the "midi:" codes, reported, kept in the last-error store and
// shown as a catalogue text (the native text's own explanation when its words are known), the
// raw text under "Details".
//
// Page thread only. Guards: one wired port refresh at a time (module-wide), no refresh, scan or
// connect while connecting, no new scan while one runs, one test note at a time.
import { reportError, shownError, type ShownError } from '../errors';
import type { SavedMidiDevice } from '$shared/lib/settings';
import { isLikelyMidiDevice, mergeBleDeviceLists, type BleMidiDevice, type BleMidiInput } from './ble-transport';
import type { ConnectionState, MidiSession, MidiTransport } from './types';
import { isInputCapable, preferPort, type MidiPort, type UsbMidiSession } from './usb-midi';

export type { SavedMidiDevice } from '$shared/lib/settings';

export type MidiErrorCode =
  'midi:ports' | 'midi:connect' | 'midi:note' | 'midi:disconnect' | 'midi:permission' | 'midi:scan' | 'midi:lost';

/** The catalogue text of each code (the toast for a lost connection). */
export const MIDI_ERROR_TEXT_KEYS: Readonly<Record<MidiErrorCode, string>> = Object.freeze({
  'midi:ports': 'midi.connect.error.listPorts',
  'midi:connect': 'midi.connect.error.connect',
  'midi:note': 'midi.connect.error.testNote',
  'midi:disconnect': 'midi.connect.error.disconnect',
  'midi:permission': 'midi.connect.error.permission',
  'midi:scan': 'midi.connect.error.scan',
  'midi:lost': 'midi.ble.toast.lost'
});

let lastMidiErrorCode: string | null = null;

export function setLastMidiErrorCode(code: string): void {
  if (code) lastMidiErrorCode = code;
}
export function clearLastMidiErrorCode(): void {
  lastMidiErrorCode = null;
}
export function getLastMidiErrorCode(): string | null {
  return lastMidiErrorCode;
}

export const PORT_REFRESH_MS = 2500;
export const BLE_SCAN_MS = 15000;
export const TEST_NOTE_MS = 300;
/** How long a remembered Bluetooth device may take to show up in the streamed scan lists. */
export const SAVED_DEVICE_WAIT_MS = 6000;
const SAVED_DEVICE_POLL_MS = 100;

export interface BlePanelState {
  scanning: boolean;
  scannedOnce: boolean;
  devices: BleMidiDevice[];
  selectedAddress: string | null;
}

export interface UsbPanelState {
  refreshingPorts: boolean;
  portsListedOnce: boolean;
  usbPorts: MidiPort[];
  selectedPortId: string | null;
  testingNote: boolean;
}

export const initialBlePanelState = (): BlePanelState => ({
  scanning: false,
  scannedOnce: false,
  devices: [],
  selectedAddress: null
});
export const initialUsbPanelState = (): UsbPanelState => ({
  refreshingPorts: false,
  portsListedOnce: false,
  usbPorts: [],
  selectedPortId: null,
  testingNote: false
});

export interface MidiConnectHost {
  bleInput: BleMidiInput | null;
  usbSession: UsbMidiSession | null;
  readonly connectionState: ConnectionState;
  setConnectionState(state: ConnectionState): void;
  readonly transport: MidiTransport;
  setTransport(transport: MidiTransport): void;
  readonly usbMidiAvailable: boolean;
  ble: BlePanelState;
  usb: UsbPanelState;
  setError(error: ShownError | null): void;
  /** Keeps the code in the module store and in the controller. */
  noteError(code: string): void;
  clearLastError(): void;
  /** Copies the active session's state into the connection state and hands the session on. */
  sync(): void;
  onLiveClear(): void;
  onDeviceConnected?(device: SavedMidiDevice): void;
  ensureUsbPortsListed(): Promise<void>;
  /** The plug-in's permission check (asks when denied). */
  checkBlePermission(): Promise<boolean>;
}

function fail(host: MidiConnectHost, code: MidiErrorCode, error?: unknown): void {
  reportError(code);
  host.noteError(code);
  host.setError(shownError(error, MIDI_ERROR_TEXT_KEYS[code]));
}

export function activeMidiSession(
  host: Pick<MidiConnectHost, 'transport' | 'bleInput' | 'usbSession'>
): MidiSession | null {
  return host.transport === 'ble' ? host.bleInput : host.usbSession;
}

let refreshRunning = false;

export async function refreshUsbPorts(
  host: MidiConnectHost,
  { quiet = false }: { quiet?: boolean } = {}
): Promise<void> {
  const session = host.usbSession;
  if (!session || refreshRunning || host.connectionState === 'connecting') return;
  refreshRunning = true;
  if (!quiet) {
    host.setError(null);
    host.usb.refreshingPorts = true;
  }
  try {
    const ports = await session.listPorts();
    host.usb.usbPorts = ports;
    host.usb.portsListedOnce = true;
    const inputs = ports.filter(isInputCapable);
    if (host.usb.selectedPortId !== null && !inputs.some((p) => p.id === host.usb.selectedPortId))
      host.usb.selectedPortId = null;
    if (host.usb.selectedPortId === null) host.usb.selectedPortId = preferPort(ports)?.id ?? null;
  } catch (err) {
    if (!quiet) {
      fail(host, 'midi:ports', err);
      host.usb.usbPorts = [];
      host.usb.portsListedOnce = true;
    }
  } finally {
    refreshRunning = false;
    host.usb.refreshingPorts = false;
    host.sync();
  }
}

/** Calls back every `PORT_REFRESH_MS` and when the window gets focus while shown; returns stop. */
export function startPortRefreshPoller(callback: () => void): () => void {
  const timer = setInterval(callback, PORT_REFRESH_MS);
  const onFocus = () => {
    if (typeof document !== 'undefined' && document.hidden) return;
    callback();
  };
  const win = typeof window !== 'undefined' && typeof window.addEventListener === 'function' ? window : null;
  win?.addEventListener('focus', onFocus);
  return () => {
    clearInterval(timer);
    win?.removeEventListener('focus', onFocus);
  };
}

/** Runs a session's connect; on success clears the last error and reports the device. */
async function connectSession(
  host: MidiConnectHost,
  session: MidiSession,
  connect: () => Promise<void>,
  device: Omit<SavedMidiDevice, 'label'>,
  name: () => string | undefined
): Promise<void> {
  try {
    await connect();
  } catch (err) {
    fail(host, 'midi:connect', err);
  }
  host.sync();
  if (session.state !== 'connected') return;
  host.clearLastError();
  host.onDeviceConnected?.({ ...device, label: name()?.trim() || device.id });
}

export async function connectUsbPort(host: MidiConnectHost, portId: string): Promise<void> {
  const session = host.usbSession;
  if (!session || host.connectionState === 'connecting') return;
  host.usb.selectedPortId = portId;
  host.setError(null);
  host.setConnectionState('connecting');
  const name = () => host.usb.usbPorts.find((p) => p.id === portId)?.name;
  await connectSession(host, session, () => session.connect(portId), { transport: 'usb', id: portId }, name);
}

export interface TestNoteTimerHolder {
  readonly testNoteTimer: ReturnType<typeof setTimeout> | 0;
  setTestNoteTimer(timer: ReturnType<typeof setTimeout> | 0): void;
}

export async function playTestNote(host: MidiConnectHost, timers: TestNoteTimerHolder): Promise<void> {
  const session = host.usbSession;
  if (!session || host.connectionState !== 'connected' || host.usb.testingNote) return;
  host.setError(null);
  host.usb.testingNote = true;
  try {
    await session.noteOn(60, 100);
    await new Promise<void>((ok) => timers.setTestNoteTimer(setTimeout(ok, TEST_NOTE_MS)));
    await session.noteOff(60);
  } catch (err) {
    fail(host, 'midi:note', err);
  } finally {
    if (timers.testNoteTimer) clearTimeout(timers.testNoteTimer);
    timers.setTestNoteTimer(0);
    host.usb.testingNote = false;
  }
}

export async function disconnectActiveSession(host: MidiConnectHost): Promise<void> {
  const session = activeMidiSession(host);
  if (!session) return;
  host.setError(null);
  try {
    await session.disconnect();
    host.onLiveClear();
  } catch (err) {
    fail(host, 'midi:disconnect', err);
  } finally {
    host.sync();
  }
}

export async function switchTransport(host: MidiConnectHost, transport: MidiTransport): Promise<void> {
  if (transport === host.transport || (transport === 'usb' && !host.usbMidiAvailable)) return;
  if (host.connectionState !== 'disconnected') {
    const old = activeMidiSession(host);
    await disconnectActiveSession(host);
    if (old && old.state !== 'disconnected') return;
  }
  host.setError(null);
  host.setTransport(transport);
  host.sync();
  if (transport === 'usb') await host.ensureUsbPortsListed();
}

function selectFirstLikelyMidi(ble: BlePanelState): void {
  if (ble.selectedAddress === null) ble.selectedAddress = ble.devices.find(isLikelyMidiDevice)?.address ?? null;
}

export async function scanBleDevices(host: MidiConnectHost): Promise<void> {
  const input = host.bleInput;
  if (!input || host.ble.scanning || host.connectionState === 'connecting') return;
  host.setError(null);
  host.ble.scanning = true;
  try {
    if (!(await host.checkBlePermission())) {
      fail(host, 'midi:permission');
      host.ble.devices = [];
      host.ble.scannedOnce = true;
      return;
    }
    // The plug-in answers as soon as discovery starts, so the scan's own answer (and the update
    // that goes with it) is usually empty: the devices arrive through later updates. An empty
    // list must not wipe what is listed; a new scan's first devices replace the old ones.
    const found = await input.scan(BLE_SCAN_MS, (update) => {
      if (update.length === 0) return;
      host.ble.devices = mergeBleDeviceLists(host.ble.devices, update);
      host.ble.scannedOnce = true;
      selectFirstLikelyMidi(host.ble);
    });
    host.ble.scannedOnce = true;
    if (found.length > 0) {
      host.ble.devices = mergeBleDeviceLists(host.ble.devices, found);
      if (host.ble.selectedAddress !== null && !found.some((d) => d.address === host.ble.selectedAddress))
        host.ble.selectedAddress = null;
    }
    selectFirstLikelyMidi(host.ble);
  } catch (err) {
    fail(host, 'midi:scan', err);
    host.ble.devices = [];
    host.ble.scannedOnce = true;
  } finally {
    host.ble.scanning = false;
    host.sync();
  }
}

export async function connectBleDevice(host: MidiConnectHost, address: string): Promise<void> {
  const input = host.bleInput;
  if (!input || host.connectionState === 'connecting') return;
  host.ble.selectedAddress = address;
  host.setError(null);
  host.setConnectionState('connecting');
  host.ble.scanning = false;
  const connect = async () => {
    await input.stopScan().catch(() => {});
    await input.connect(address);
  };
  const name = () => host.ble.devices.find((d) => d.address === address)?.name;
  await connectSession(host, input, connect, { transport: 'ble', id: address }, name);
}

const isWiredAndUnavailable = (host: MidiConnectHost, saved: SavedMidiDevice) =>
  saved.transport === 'usb' && !host.usbMidiAvailable;

async function waitForListedDevice(host: MidiConnectHost, id: string): Promise<boolean> {
  const deadline = Date.now() + SAVED_DEVICE_WAIT_MS;
  for (;;) {
    if (host.ble.devices.some((d) => d.address === id)) return true;
    if (Date.now() >= deadline || host.connectionState !== 'disconnected') return false;
    await new Promise((ok) => setTimeout(ok, SAVED_DEVICE_POLL_MS));
  }
}

/** Whether the remembered instrument can be reached now. */
export async function findSavedDevice(host: MidiConnectHost, saved: SavedMidiDevice): Promise<boolean> {
  if (host.connectionState === 'connected') return true;
  if (host.connectionState === 'connecting' || isWiredAndUnavailable(host, saved)) return false;
  if (saved.transport !== host.transport) await switchTransport(host, saved.transport);
  if (saved.transport === 'ble') {
    await scanBleDevices(host);
    // The scan streams its lists for a while after it answers; the device may come later.
    return waitForListedDevice(host, saved.id);
  }
  await refreshUsbPorts(host);
  return host.usb.usbPorts.some((p) => isInputCapable(p) && p.id === saved.id);
}

/** Connects the remembered instrument; answers whether it is connected afterwards. */
export async function connectSavedDevice(host: MidiConnectHost, saved: SavedMidiDevice): Promise<boolean> {
  if (host.connectionState === 'connected') return true;
  if (host.connectionState === 'connecting' || isWiredAndUnavailable(host, saved)) {
    reportError('midi:connect');
    host.noteError('midi:connect');
    return false;
  }
  let errorShown = false;
  const setError = host.setError;
  host.setError = (error) => {
    if (error) errorShown = true;
    setError(error);
  };
  try {
    if (saved.transport !== host.transport) await switchTransport(host, saved.transport);
    if (saved.transport === 'ble') {
      await connectBleDevice(host, saved.id);
    } else {
      await refreshUsbPorts(host);
      await connectUsbPort(host, saved.id);
    }
    host.sync();
    if (activeMidiSession(host)?.state === 'connected') {
      host.onDeviceConnected?.(saved);
      return true;
    }
    if (!errorShown) {
      reportError('midi:connect');
      host.noteError('midi:connect');
    }
    return false;
  } finally {
    host.setError = setError;
  }
}
