// The root's two quick ways to the remembered instrument: the phone toolbar's connect button and
// the settings' "Connect {label}". The button tries a quick reconnect once; after a failed try
// the next press opens the connect sheet instead, so the player is not stuck retrying a piano
// that is off, and the press after that tries again.
import { reconnectSaved } from '$features/instrument';
import type { ConnectionState, MidiTransport } from '$shared/lib/instrument';
import type { SavedMidiDevice } from '$shared/lib/settings';
import type { ConnectPanelHandle } from './app-init.svelte';

export interface ConnectChromeHost {
  getConnectionState(): ConnectionState;
  getLastDevice(): SavedMidiDevice | null;
  getMidiConnect(): Pick<ConnectPanelHandle, 'connectSaved'> | null;
  setToast(text: string): void;
  openConnectSheet(): void;
}

export interface ConnectChromeActions {
  handleConnectChromeTap(): Promise<void>;
  handleSettingsConnectLast(): Promise<void>;
}

export function createConnectChromeActions(host: ConnectChromeHost): ConnectChromeActions {
  let lastTryFailed = false;
  return {
    async handleConnectChromeTap() {
      const device = host.getLastDevice();
      const panel = host.getMidiConnect();
      if (host.getConnectionState() === 'disconnected' && device && !lastTryFailed && panel) {
        const { connected, toast } = await reconnectSaved(panel, device);
        host.setToast(toast);
        lastTryFailed = !connected;
        return;
      }
      host.openConnectSheet();
      lastTryFailed = false;
    },
    async handleSettingsConnectLast() {
      const device = host.getLastDevice();
      const panel = host.getMidiConnect();
      if (!device || !panel) return;
      host.setToast((await reconnectSaved(panel, device)).toast);
    }
  };
}

/** The transport the connect button draws: the remembered instrument's, else the chosen one while not idle. */
export function connectIconTransport(
  state: ConnectionState,
  lastDevice: SavedMidiDevice | null,
  midiTransport: MidiTransport
): MidiTransport {
  if (lastDevice) return lastDevice.transport;
  return state === 'disconnected' ? 'ble' : midiTransport;
}

/** The connect button's accessible name: "Connect" while idle, else the state. */
export function connectButtonLabelKey(state: ConnectionState): string {
  return state === 'disconnected' ? 'app.toolbar.connect' : `app.toolbar.connect.${state}`;
}
