// The texts the connect panel and the piano section build from the catalogue. Device and port
// names come from the radio or the system: they are only ever filled into texts, never markup.
import { translate } from '$shared/lib/i18n';
import type { BleMidiDevice, ConnectionState, MidiPort, MidiTransport, SavedMidiDevice } from '$shared/lib/instrument';

const META_JOIN = ' · ';

export function transportName(transport: MidiTransport): string {
  return translate(`midi.connect.transport.${transport}`);
}

export function connectHeader(transport: MidiTransport, state: ConnectionState): string {
  return translate('midi.connect.header', {
    transport: transportName(transport),
    state: translate(`midi.connect.state.${state}`)
  });
}

export function deviceTitle(device: BleMidiDevice): string {
  return device.name.trim() === '' ? translate('midi.connect.unnamed') : device.name;
}

/** Address, signal, MIDI service, bonding: the parts a device has, joined; no signal, no signal part. */
export function deviceMeta(device: BleMidiDevice): string {
  const parts = [
    device.address,
    device.rssi === null ? '' : translate('midi.connect.meta.rssi', { rssi: String(device.rssi) }),
    device.advertisesMidi ? translate('midi.connect.meta.midi') : '',
    device.isBonded ? translate('midi.connect.meta.bonded') : ''
  ];
  return parts.filter((p) => p !== '').join(META_JOIN);
}

export function portMeta(port: MidiPort): string {
  return [port.id, port.direction].join(META_JOIN);
}

/** The toast after a reconnect to the remembered instrument. */
export function reconnectToast(connected: boolean, label: string): string {
  return translate(connected ? 'midi.startup.toast.connected' : 'midi.startup.toast.failed', { label });
}

/** The piano section's lead line while an instrument is connected. */
export function pianoConnectedLead(device: SavedMidiDevice | null, settingsTransport: MidiTransport): string {
  return translate('settings.piano.connected', {
    label: device ? device.label : translate('midi.connect.state.connected'),
    transport: transportName(device ? device.transport : settingsTransport)
  });
}

export function pianoConnectHint(usbMidiAvailable: boolean): string {
  return translate(usbMidiAvailable ? 'settings.piano.connectHint' : 'settings.piano.connectHint.bleOnly');
}
