// The rules behind the connect panel and the piano settings section: which stage the panel is
// at (for problem reports), which transport control shows, the report context, and the
// reconnect to the remembered instrument with its toast.
//
// Page thread only. The reconnect never throws: a failed connect ends in the "could not
// connect" toast (the controller has already reported and kept its error code).
import type { ConnectionState, MidiConnectController, MidiTransport, SavedMidiDevice } from '$shared/lib/instrument';
import type { AppSettings } from '$shared/lib/settings';
import { reconnectToast } from './texts';

export type ConnectStage =
  'note' | 'connecting' | 'connected' | 'permission' | 'scan' | 'empty' | 'devices' | 'idle' | 'ports';

export interface ConnectStageInput {
  transport: MidiTransport;
  connectionState: ConnectionState;
  scanning: boolean;
  scannedOnce: boolean;
  deviceCount: number;
  refreshingPorts: boolean;
  portsListedOnce: boolean;
  /** Input-capable ports. */
  portCount: number;
  testingNote: boolean;
  lastErrorCode: string | null;
}

export function connectStageOf(input: ConnectStageInput): ConnectStage {
  if (input.testingNote) return 'note';
  if (input.connectionState === 'connecting' || input.connectionState === 'connected') return input.connectionState;
  if (input.lastErrorCode === 'midi:permission') return 'permission';
  if (input.transport === 'ble') {
    if (input.scanning) return 'scan';
    if (input.scannedOnce) return input.deviceCount === 0 ? 'empty' : 'devices';
    return 'idle';
  }
  if (input.refreshingPorts) return 'ports';
  if (input.portsListedOnce) return input.portCount === 0 ? 'empty' : 'devices';
  return 'idle';
}

export type ConnectionType = 'bluetooth' | 'midi';

export function connectionTypeOf(transport: MidiTransport): ConnectionType {
  return transport === 'ble' ? 'bluetooth' : 'midi';
}

/** What the panel attaches to a problem report. */
export interface ConnectReportContext {
  connectionType: ConnectionType;
  connectStage: ConnectStage;
  lastErrorCode: string;
}

/** The report context of the panel as it stands. */
export function panelReportContext(
  h: Pick<MidiConnectController, 'ble' | 'usb' | 'lastErrorCode'>,
  transport: MidiTransport,
  connectionState: ConnectionState,
  inputPorts: number
): ConnectReportContext {
  return {
    connectionType: connectionTypeOf(transport),
    connectStage: connectStageOf({
      transport,
      connectionState,
      scanning: h.ble.scanning,
      scannedOnce: h.ble.scannedOnce,
      deviceCount: h.ble.devices.length,
      refreshingPorts: h.usb.refreshingPorts,
      portsListedOnce: h.usb.portsListedOnce,
      portCount: inputPorts,
      testingNote: h.usb.testingNote,
      lastErrorCode: h.lastErrorCode
    }),
    lastErrorCode: h.lastErrorCode ?? ''
  };
}

/** The piano section's report context: it knows only whether an instrument is connected. */
export function pianoReportContext(
  connected: boolean,
  device: SavedMidiDevice | null,
  settingsTransport: MidiTransport,
  lastErrorCode: string | null
): ConnectReportContext {
  return {
    connectionType: connectionTypeOf(device ? device.transport : settingsTransport),
    connectStage: connected ? 'connected' : 'idle',
    lastErrorCode: lastErrorCode ?? ''
  };
}

/**
 * The transport control: the two-button picker, the one "other transport" button, or nothing
 * (no wired MIDI, or a remembered device while the connection holds the transport).
 */
export type TransportControl = 'picker' | 'other' | 'none';

export function transportControlOf(input: {
  usbMidiAvailable: boolean;
  hasLastTransport: boolean;
  pickerAsked: boolean;
  locked: boolean;
}): TransportControl {
  if (!input.usbMidiAvailable) return 'none';
  if (!input.hasLastTransport || input.pickerAsked) return 'picker';
  return input.locked ? 'none' : 'other';
}

export const isTransportLocked = (state: ConnectionState) => state === 'connecting' || state === 'connected';

export function withAutoConnect(settings: AppSettings, autoConnectOnStartup: boolean): AppSettings {
  return { ...settings, autoConnectOnStartup };
}

/** What a reconnect to the remembered instrument needs of the panel. */
export interface SavedDeviceConnector {
  connectSaved(saved: SavedMidiDevice): Promise<boolean>;
}

/** Connects the remembered instrument; says whether it worked and the toast that tells so. */
export async function reconnectSaved(
  panel: SavedDeviceConnector,
  saved: SavedMidiDevice
): Promise<{ connected: boolean; toast: string }> {
  let connected = false;
  try {
    connected = await panel.connectSaved(saved);
  } catch {
    connected = false;
  }
  return { connected, toast: reconnectToast(connected, saved.label) };
}

/** Connects the remembered instrument and gives the toast that tells how it went. */
export async function reconnectWithToast(panel: SavedDeviceConnector, saved: SavedMidiDevice): Promise<string> {
  return (await reconnectSaved(panel, saved)).toast;
}
