export {
  type ConnectionState,
  type MidiMessage,
  type MidiListener,
  type MidiSession,
  type MidiTransport
} from './types';
export { createListenerSet } from './listeners';
export { BLE_MIDI_SERVICE_UUID, BLE_MIDI_CHARACTERISTIC_UUID } from './ble-midi-codec';
export { createBleMidiInput, type BleMidiDevice } from './ble-transport';
export { isInputCapable, type MidiPort } from './usb-midi';
export {
  clearLastMidiErrorCode,
  getLastMidiErrorCode,
  refreshUsbPorts,
  connectUsbPort,
  playTestNote,
  disconnectActiveSession,
  switchTransport,
  scanBleDevices,
  connectBleDevice,
  type SavedMidiDevice
} from './connect';
export { instrumentInput, InstrumentInput, type InstrumentInputSource } from './instrument-input.svelte';
export { MidiConnectController, type ConnectPanelVariant } from './connect-controller.svelte';
