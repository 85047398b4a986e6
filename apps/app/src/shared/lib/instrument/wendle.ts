// The Bluetooth LE plug-in's commands, typed. Changes come back through callback channels
// passed as arguments (device lists, disconnects, notifications). A rejected call rejects with
// the plug-in's error text. Outside the window shell there is no radio: stopping and
// disconnecting do nothing, every other call rejects with the shell's "not available" error.
import { Channel, invokeCommand, isShellRuntime } from '../shell';

export type WendleWriteType = 'withResponse' | 'withoutResponse';

/** A discovered device as the plug-in sends it; every field is the radio's, unchecked. */
export interface WendleDevice {
  address?: unknown;
  name?: unknown;
  isConnected?: unknown;
  isBonded?: unknown;
  services?: unknown;
  rssi?: unknown;
  [key: string]: unknown;
}

/** A service of `list_services`: its uuid and characteristics (uuid, descriptors, properties). */
export interface WendleService {
  uuid: string;
  characteristics: Array<{ uuid: string; descriptors?: string[]; properties?: number }>;
}

const DEFAULT_SCAN_TIMEOUT_MS = 10000;

export async function wendleScan(
  onDevices: (devices: WendleDevice[]) => void,
  timeout?: number,
  allowIbeacons = false
): Promise<void> {
  await invokeCommand('plugin:wendle|scan', {
    timeout: timeout ? timeout : DEFAULT_SCAN_TIMEOUT_MS,
    onDevices: new Channel<unknown>((devices) => onDevices(devices as WendleDevice[])),
    allowIbeacons
  });
}

export async function wendleStopScan(): Promise<void> {
  if (!isShellRuntime()) return;
  await invokeCommand('plugin:wendle|stop_scan');
}

export async function wendleCheckPermissions(askIfDenied = true): Promise<boolean> {
  return (await invokeCommand<unknown>('plugin:wendle|check_permissions', { askIfDenied })) === true;
}

export async function wendleDisconnect(): Promise<void> {
  if (!isShellRuntime()) return;
  await invokeCommand('plugin:wendle|disconnect');
}

export async function wendleConnect(address: string, onDisconnect?: () => void, allowIbeacons = false): Promise<void> {
  await invokeCommand('plugin:wendle|connect', {
    address,
    onDisconnect: new Channel<unknown>(() => onDisconnect?.()),
    allowIbeacons
  });
}

export async function wendleSend(
  characteristic: string,
  data: number[],
  writeType: WendleWriteType = 'withResponse',
  service?: string
): Promise<void> {
  await invokeCommand('plugin:wendle|send', { characteristic, data, writeType, service });
}

export function wendleRecv(characteristic: string, service?: string): Promise<unknown> {
  return invokeCommand<unknown>('plugin:wendle|recv', { characteristic, service });
}

export async function wendleUnsubscribe(characteristic: string, service?: string): Promise<void> {
  await invokeCommand('plugin:wendle|unsubscribe', { characteristic, service });
}

export async function wendleSubscribe(
  characteristic: string,
  service: string | undefined,
  onData: (value: number[]) => void
): Promise<void> {
  await invokeCommand('plugin:wendle|subscribe', { characteristic, service, onData: new Channel<number[]>(onData) });
}

/** The connected device's services, or the plug-in's text when it answers one. */
export function wendleListServices(address: string): Promise<WendleService[] | string> {
  return invokeCommand<WendleService[] | string>('plugin:wendle|list_services', { address });
}
