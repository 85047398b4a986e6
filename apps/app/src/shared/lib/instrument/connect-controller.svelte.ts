// The reactive controller the connect panel mounts: it drives the app's live input (the sessions
// and the connection belong to ./instrument-input.svelte.ts), scans or lists ports when the panel
// becomes visible, polls wired ports while they are shown, and shows a Bluetooth drop. The
// buttons' logic is in ./connect.ts.
//
// Page thread only. The effects live in a root created by `mount` and ended by its clean-up, so
// the controller works inside a component and in tests alike.
import type { ShownError } from '../errors';
import { bleMidiEnabledLive } from '../flags';
import { translateStatic } from '../i18n';
import {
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
import { instrumentInput, type InstrumentInput } from './instrument-input.svelte';
import type { MidiTransport } from './types';
import { wendleCheckPermissions } from './wendle';

export type ConnectPanelVariant = 'inline' | 'sheet' | 'modal';

export interface MidiConnectControllerOptions {
  /** The live input it drives; the app's by default. */
  input?: InstrumentInput;
  getTransport(): MidiTransport;
  setTransport(transport: MidiTransport): void;
  getOpen(): boolean;
  setOpen(open: boolean): void;
  getUsbMidiAvailable(): boolean;
  getOnDeviceConnected(): ((device: SavedMidiDevice) => void) | undefined;
  getOnToast(): ((message: string) => void) | undefined;
  /** Whether Bluetooth MIDI is offered; the feature flag by default. */
  getBleEnabled?(): boolean;
  /** The plug-in's permission check; the native one by default. */
  checkBlePermission?(): Promise<boolean>;
}

export function createMidiConnectController(options: MidiConnectControllerOptions) {
  const ble = $state(initialBlePanelState());
  const usb = $state(initialUsbPanelState());
  // The panel's view state; the panel writes `showTransportPicker`.
  const ui = $state({
    error: null as ShownError | null,
    lastErrorCode: null as string | null,
    showTransportPicker: false
  });
  let mounted = $state(false);
  let testNoteTimer: ReturnType<typeof setTimeout> | 0 = 0;
  const input = options.input ?? instrumentInput;

  const bleEnabled = () => (options.getBleEnabled ? options.getBleEnabled() : bleMidiEnabledLive());
  const checkBlePermission = options.checkBlePermission ?? (() => wendleCheckPermissions(true));

  function createConnectHost(): MidiConnectHost {
    const host: MidiConnectHost = {
      get bleInput() {
        return input.bleInput;
      },
      get usbSession() {
        return input.usbSession;
      },
      get connectionState() {
        return input.connectionState;
      },
      setConnectionState: (state) => void (input.connectionState = state),
      get transport() {
        return options.getTransport();
      },
      setTransport: (transport) => options.setTransport(transport),
      get usbMidiAvailable() {
        return options.getUsbMidiAvailable();
      },
      ble,
      usb,
      setError: (error) => {
        ui.error = error;
      },
      noteError(code) {
        setLastMidiErrorCode(code);
        ui.lastErrorCode = code;
      },
      clearLastError() {
        clearLastMidiErrorCode();
        ui.lastErrorCode = null;
      },
      sync: () => input.sync(),
      onLiveClear: () => input.clearLive(),
      onDeviceConnected: (device) => options.getOnDeviceConnected()?.(device),
      async ensureUsbPortsListed() {
        if (!usb.portsListedOnce) await refreshUsbPorts(host);
      },
      checkBlePermission
    };
    return host;
  }

  // The inline variant is only a bar; its panel is the dialog too.
  const visible = () => options.getOpen();

  function mount(): () => void {
    const host = createConnectHost();
    const stopLost = input.subscribeLost(() => {
      ui.lastErrorCode = 'midi:lost';
      options.getOnToast()?.(translateStatic(MIDI_ERROR_TEXT_KEYS['midi:lost']));
    });
    mounted = true;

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
        const state = input.connectionState;
        if (state === 'connecting' || state === 'connected') return;
        const h = createConnectHost();
        if (options.getTransport() === 'ble' && bleEnabled()) void scanBleDevices(h);
        else void refreshUsbPorts(h);
      });

      $effect(() => {
        if (!mounted || !visible() || !options.getUsbMidiAvailable() || options.getTransport() !== 'usb') return;
        const h = createConnectHost();
        return startPortRefreshPoller(() => void refreshUsbPorts(h, { quiet: true }));
      });
    });

    if (input.usbSession && options.getTransport() === 'usb') void refreshUsbPorts(host);

    return () => {
      stopEffects();
      stopLost();
      if (testNoteTimer) clearTimeout(testNoteTimer);
      testNoteTimer = 0;
      mounted = false;
    };
  }

  return {
    state: ui,
    ble,
    usb,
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
      options.setOpen(true);
    },
    findSaved: (saved: SavedMidiDevice) => findSavedDevice(createConnectHost(), saved),
    connectSaved: (saved: SavedMidiDevice) => connectSavedDevice(createConnectHost(), saved),
    disconnect: () => disconnectActiveSession(createConnectHost()),
    mount
  };
}

export type MidiConnectController = ReturnType<typeof createMidiConnectController>;
