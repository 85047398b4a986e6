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
  type BlePanelState,
  type MidiConnectHost,
  type SavedMidiDevice,
  type UsbPanelState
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

export class MidiConnectController {
  // The scan and port lists; the buttons' logic in ./connect.ts fills them through the host.
  readonly #ble = $state(initialBlePanelState());
  readonly #usb = $state(initialUsbPanelState());
  #error = $state<ShownError | null>(null);
  #lastErrorCode = $state<string | null>(null);
  #showTransportPicker = $state(false);
  #mounted = $state(false);
  #testNoteTimer: ReturnType<typeof setTimeout> | 0 = 0;
  readonly #options: MidiConnectControllerOptions;
  readonly #input: InstrumentInput;
  readonly #checkBlePermission: () => Promise<boolean>;

  constructor(options: MidiConnectControllerOptions) {
    this.#options = options;
    this.#input = options.input ?? instrumentInput;
    this.#checkBlePermission = options.checkBlePermission ?? (() => wendleCheckPermissions(true));
  }

  get ble(): BlePanelState {
    return this.#ble;
  }
  get usb(): UsbPanelState {
    return this.#usb;
  }
  get error(): ShownError | null {
    return this.#error;
  }
  get lastErrorCode(): string | null {
    return this.#lastErrorCode;
  }
  get showTransportPicker(): boolean {
    return this.#showTransportPicker;
  }
  get testNoteTimer(): ReturnType<typeof setTimeout> | 0 {
    return this.#testNoteTimer;
  }
  /** A fresh host for the panel's buttons. */
  get host(): MidiConnectHost {
    return this.#createConnectHost();
  }

  setTestNoteTimer(timer: ReturnType<typeof setTimeout> | 0): void {
    this.#testNoteTimer = timer;
  }
  /** The panel offers the other transports too. */
  askTransportPicker(): void {
    this.#showTransportPicker = true;
  }
  reveal(): void {
    this.#options.setOpen(true);
  }
  findSaved = (saved: SavedMidiDevice) => findSavedDevice(this.#createConnectHost(), saved);
  connectSaved = (saved: SavedMidiDevice) => connectSavedDevice(this.#createConnectHost(), saved);
  disconnect = () => disconnectActiveSession(this.#createConnectHost());

  mount(): () => void {
    const options = this.#options;
    const input = this.#input;
    const host = this.#createConnectHost();
    const stopLost = input.subscribeLost(() => {
      this.#lastErrorCode = 'midi:lost';
      options.getOnToast()?.(translateStatic(MIDI_ERROR_TEXT_KEYS['midi:lost']));
    });
    this.#mounted = true;

    const stopEffects = $effect.root(() => {
      // Transport fix-up: never leave the panel on a transport that is not offered.
      $effect(() => {
        const transport = options.getTransport();
        const usbOk = options.getUsbMidiAvailable();
        const bleOk = this.#bleEnabled();
        if (!usbOk && bleOk && transport === 'usb') options.setTransport('ble');
        else if (!bleOk && transport === 'ble' && usbOk) options.setTransport('usb');
      });

      let wasVisible = false;
      $effect(() => {
        const now = this.#visible();
        const became = now && !wasVisible;
        wasVisible = now;
        if (!became) return;
        const state = input.connectionState;
        if (state === 'connecting' || state === 'connected') return;
        const h = this.#createConnectHost();
        if (options.getTransport() === 'ble' && this.#bleEnabled()) void scanBleDevices(h);
        else void refreshUsbPorts(h);
      });

      $effect(() => {
        if (!this.#mounted || !this.#visible() || !options.getUsbMidiAvailable() || options.getTransport() !== 'usb')
          return;
        const h = this.#createConnectHost();
        return startPortRefreshPoller(() => void refreshUsbPorts(h, { quiet: true }));
      });
    });

    if (input.usbSession && options.getTransport() === 'usb') void refreshUsbPorts(host);

    return () => {
      stopEffects();
      stopLost();
      if (this.#testNoteTimer) clearTimeout(this.#testNoteTimer);
      this.#testNoteTimer = 0;
      this.#mounted = false;
    };
  }

  #bleEnabled(): boolean {
    return this.#options.getBleEnabled ? this.#options.getBleEnabled() : bleMidiEnabledLive();
  }

  // The inline variant is only a bar; its panel is the dialog too.
  #visible(): boolean {
    return this.#options.getOpen();
  }

  #createConnectHost(): MidiConnectHost {
    const options = this.#options;
    const input = this.#input;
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
      ble: this.#ble,
      usb: this.#usb,
      setError: (error) => {
        this.#error = error;
      },
      noteError: (code) => {
        setLastMidiErrorCode(code);
        this.#lastErrorCode = code;
      },
      clearLastError: () => {
        clearLastMidiErrorCode();
        this.#lastErrorCode = null;
      },
      sync: () => input.sync(),
      onLiveClear: () => input.clearLive(),
      onDeviceConnected: (device) => options.getOnDeviceConnected()?.(device),
      ensureUsbPortsListed: async () => {
        if (!this.#usb.portsListedOnce) await refreshUsbPorts(host);
      },
      checkBlePermission: this.#checkBlePermission
    };
    return host;
  }
}
