// The reactive controller the connect panel mounts: it owns the two sessions while mounted,
// keeps the owner's connection state equal to the active session's, scans or lists ports when
// the panel becomes visible, polls wired ports while they are shown, and reports a Bluetooth
// drop. The buttons' logic is in ./connect.ts.
//
// Page thread only. The effects live in a root created by `mount` and ended by its clean-up, so
// the controller works inside a component and in tests alike.
import { bleMidiEnabledLive } from '../flags';
import { reportError } from '../errors';
import { translateStatic } from '../i18n';
import { createBleMidiInput, type BleMidiInput } from './ble-transport';
import {
  activeMidiSession,
  clearLastMidiErrorCode,
  connectSavedDevice,
  disconnectActiveSession,
  findSavedDevice,
  initialBlePanelState,
  initialUsbPanelState,
  refreshUsbPorts,
  scanBleDevices,
  setLastMidiErrorCode,
  startPortRefreshPoller,
  MIDI_ERROR_TEXT_KEYS,
  type MidiConnectHost,
  type SavedMidiDevice
} from './connect';
import type { ConnectionState, MidiListener, MidiSession, MidiTransport } from './types';
import { createUsbMidiSession, type UsbMidiSession } from './usb-midi';
import { wendleCheckPermissions } from './wendle';

export type ConnectPanelVariant = 'inline' | 'sheet' | 'modal';

export const STATE_POLL_MS = 500;

export interface MidiConnectControllerOptions {
  getConnectionState(): ConnectionState;
  setConnectionState(state: ConnectionState): void;
  getTransport(): MidiTransport;
  setTransport(transport: MidiTransport): void;
  setSession(session: MidiSession | null): void;
  getVariant(): ConnectPanelVariant;
  getOpen(): boolean;
  setOpen(open: boolean): void;
  getUsbMidiAvailable(): boolean;
  getOnNote(): MidiListener | undefined;
  getOnLiveClear(): (() => void) | undefined;
  getOnDeviceConnected(): ((device: SavedMidiDevice) => void) | undefined;
  getOnToast(): ((message: string) => void) | undefined;
  /** Whether Bluetooth MIDI is offered; the feature flag by default. */
  getBleEnabled?(): boolean;
  // Session and permission makers; the native ones by default.
  createBleInput?(): BleMidiInput;
  createUsbSession?(): UsbMidiSession;
  checkBlePermission?(): Promise<boolean>;
}

export function createMidiConnectController(options: MidiConnectControllerOptions) {
  const ble = $state(initialBlePanelState());
  const usb = $state(initialUsbPanelState());
  const ui = $state({
    error: null as string | null,
    lastErrorCode: null as string | null,
    collapsed: true,
    showTransportPicker: false,
    mounted: false
  });
  let testNoteTimer: ReturnType<typeof setTimeout> | 0 = 0;
  let bleInput: BleMidiInput | null = null;
  let usbSession: UsbMidiSession | null = null;

  const bleEnabled = () => (options.getBleEnabled ? options.getBleEnabled() : bleMidiEnabledLive());
  const checkBlePermission = options.checkBlePermission ?? (() => wendleCheckPermissions(true));

  function createConnectHost(): MidiConnectHost {
    const host: MidiConnectHost = {
      get bleInput() {
        return bleInput;
      },
      get usbSession() {
        return usbSession;
      },
      get connectionState() {
        return options.getConnectionState();
      },
      setConnectionState: (state) => options.setConnectionState(state),
      get transport() {
        return options.getTransport();
      },
      setTransport: (transport) => options.setTransport(transport),
      get usbMidiAvailable() {
        return options.getUsbMidiAvailable();
      },
      ble,
      usb,
      setError: (text) => void (ui.error = text),
      noteError(code) {
        setLastMidiErrorCode(code);
        ui.lastErrorCode = code;
      },
      clearLastError() {
        clearLastMidiErrorCode();
        ui.lastErrorCode = null;
      },
      sync,
      onLiveClear: () => options.getOnLiveClear()?.(),
      onDeviceConnected: (device) => options.getOnDeviceConnected()?.(device),
      async ensureUsbPortsListed() {
        if (!usb.portsListedOnce) await refreshUsbPorts(host);
      },
      checkBlePermission
    };
    return host;
  }

  function active(): MidiSession | null {
    return activeMidiSession({ transport: options.getTransport(), bleInput, usbSession } as MidiConnectHost);
  }

  function copyState(): void {
    const session = active();
    const state = session ? session.state : 'disconnected';
    if (options.getConnectionState() !== state) options.setConnectionState(state);
  }

  function sync(): void {
    copyState();
    options.setSession(active());
  }

  const visible = () => options.getOpen() || (options.getVariant() === 'inline' && !ui.collapsed);

  function mount(): () => void {
    const host = createConnectHost();
    bleInput = (options.createBleInput ?? createBleMidiInput)();
    bleInput.setOnRemoteDisconnect(() => {
      options.setConnectionState('disconnected');
      options.getOnLiveClear()?.();
      reportError('midi:lost');
      host.noteError('midi:lost');
      options.getOnToast()?.(translateStatic(MIDI_ERROR_TEXT_KEYS['midi:lost']));
    });
    usbSession = options.getUsbMidiAvailable() ? (options.createUsbSession ?? createUsbMidiSession)() : null;
    options.setSession(active());
    const onNote: MidiListener = (message) => {
      options.getOnNote()?.(message);
      copyState();
    };
    const unsubscribe = [bleInput.subscribe(onNote), usbSession?.subscribe(onNote)];
    const poll = setInterval(copyState, STATE_POLL_MS);
    ui.mounted = true;

    const stopEffects = $effect.root(() => {
      // Transport fix-up: never leave the panel on a transport that is not offered.
      $effect(() => {
        const transport = options.getTransport();
        const usbOk = options.getUsbMidiAvailable();
        const bleOk = bleEnabled();
        if (!usbOk && bleOk && transport === 'usb') options.setTransport('ble');
        else if (!bleOk && transport === 'ble' && usbOk) options.setTransport('usb');
      });

      let wasVisible = false;
      $effect(() => {
        const now = visible();
        const became = now && !wasVisible;
        wasVisible = now;
        if (!became) return;
        const state = options.getConnectionState();
        if (state === 'connecting' || state === 'connected') return;
        const h = createConnectHost();
        if (options.getTransport() === 'ble' && bleEnabled()) void scanBleDevices(h);
        else void refreshUsbPorts(h);
      });

      $effect(() => {
        if (!ui.mounted || !visible() || !options.getUsbMidiAvailable() || options.getTransport() !== 'usb') return;
        const h = createConnectHost();
        return startPortRefreshPoller(() => void refreshUsbPorts(h, { quiet: true }));
      });
    });

    if (usbSession && options.getTransport() === 'usb') void refreshUsbPorts(host);

    return () => {
      stopEffects();
      clearInterval(poll);
      if (testNoteTimer) clearTimeout(testNoteTimer);
      testNoteTimer = 0;
      for (const off of unsubscribe) off?.();
      options.getOnLiveClear()?.();
      const sessions = [bleInput, usbSession];
      bleInput?.setOnRemoteDisconnect(null);
      bleInput = null;
      usbSession = null;
      options.setSession(null);
      ui.mounted = false;
      for (const s of sessions) s?.disconnect().catch(() => {});
    };
  }

  return {
    ble,
    usb,
    get error() {
      return ui.error;
    },
    get lastErrorCode() {
      return ui.lastErrorCode;
    },
    get collapsed() {
      return ui.collapsed;
    },
    set collapsed(value: boolean) {
      ui.collapsed = value;
    },
    get showTransportPicker() {
      return ui.showTransportPicker;
    },
    set showTransportPicker(value: boolean) {
      ui.showTransportPicker = value;
    },
    get testNoteTimer() {
      return testNoteTimer;
    },
    setTestNoteTimer(timer: ReturnType<typeof setTimeout> | 0) {
      testNoteTimer = timer;
    },
    /** A fresh host for the panel's buttons. */
    get host() {
      return createConnectHost();
    },
    reveal() {
      if (options.getVariant() === 'sheet') options.setOpen(true);
      else ui.collapsed = false;
    },
    findSaved: (saved: SavedMidiDevice) => findSavedDevice(createConnectHost(), saved),
    connectSaved: (saved: SavedMidiDevice) => connectSavedDevice(createConnectHost(), saved),
    disconnect: () => disconnectActiveSession(createConnectHost()),
    mount
  };
}

export type MidiConnectController = ReturnType<typeof createMidiConnectController>;
