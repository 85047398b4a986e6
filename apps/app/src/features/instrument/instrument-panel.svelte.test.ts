// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync, tick } from 'svelte';
import { cleanup, fireEvent, render, screen, within } from '@testing-library/svelte';
import { setLocale } from '$shared/lib/i18n';
import { dismissTopOverlay } from '$shared/lib/overlay';
import { resetFlagsForTests } from '$shared/lib/flags';
import { clearLastMidiErrorCode, type BleMidiDevice, type SavedMidiDevice } from '$shared/lib/instrument';
import { defaultSettings, type AppSettings } from '$shared/lib/settings';
import Bound from '../settings/fixtures/Bound.svelte';
import PianoSettingsSection from './PianoSettingsSection.svelte';
import PanelHarness from './test-support/PanelHarness.svelte';
import { installFakeInstruments, newSeen, PIANO_ADDRESS, type Seen } from './test-support/fake-instruments';
import {
  connectStageOf,
  reconnectWithToast,
  transportControlOf,
  type ConnectStageInput,
  type SavedDeviceConnector
} from './connect-panel.svelte';
import { connectHeader, deviceMeta, deviceTitle, pianoConnectedLead, reconnectToast } from './texts';

// The first render compiles the views; a machine busy with builds needs the room.
vi.setConfig({ testTimeout: 20_000 });

Element.prototype.animate = function () {
  const a = { onfinish: null as null | (() => void), playState: 'finished', cancel() {}, finished: Promise.resolve() };
  queueMicrotask(() => a.onfinish?.());
  return a as unknown as Animation;
};

const win = window as unknown as { __KEYLOFT_INTERNALS__?: unknown };
const PIANO: SavedMidiDevice = { transport: 'ble', id: PIANO_ADDRESS, label: 'Stage Piano' };

async function settle(rounds = 5) {
  for (let i = 0; i < rounds; i++) {
    await tick();
    await new Promise((r) => setTimeout(r, 0));
    flushSync();
  }
}

async function until(check: () => unknown, ms = 3000) {
  const end = Date.now() + ms;
  while (!check()) {
    if (Date.now() > end) throw new Error('timed out waiting');
    await settle(1);
  }
}

beforeEach(() => {
  localStorage.clear();
  resetFlagsForTests();
  clearLastMidiErrorCode();
  setLocale('en');
});
afterEach(() => {
  cleanup();
  delete win.__KEYLOFT_INTERNALS__;
  setLocale('en');
});

describe('connect stage', () => {
  const base: ConnectStageInput = {
    transport: 'ble',
    connectionState: 'disconnected',
    scanning: false,
    scannedOnce: false,
    deviceCount: 0,
    refreshingPorts: false,
    portsListedOnce: false,
    portCount: 0,
    testingNote: false,
    lastErrorCode: null
  };
  it.each<[string, Partial<ConnectStageInput>, string]>([
    ['scanned, nothing found', { scannedOnce: true }, 'empty'],
    ['a test note wins over everything', { testingNote: true, connectionState: 'connecting', scanning: true }, 'note'],
    [
      'connected wins over a permission error',
      { connectionState: 'connected', lastErrorCode: 'midi:permission' },
      'connected'
    ],
    ['connecting', { connectionState: 'connecting', scanning: true }, 'connecting'],
    ['permission before the scan stages', { lastErrorCode: 'midi:permission', scanning: true }, 'permission'],
    ['scanning', { scanning: true, scannedOnce: true, deviceCount: 2 }, 'scan'],
    ['devices listed', { scannedOnce: true, deviceCount: 2 }, 'devices'],
    ['not scanned yet', {}, 'idle'],
    ['wired: refreshing', { transport: 'usb', refreshingPorts: true, scannedOnce: true }, 'ports'],
    ['wired: no input port', { transport: 'usb', portsListedOnce: true, portCount: 0, deviceCount: 3 }, 'empty'],
    ['wired: ports', { transport: 'usb', portsListedOnce: true, portCount: 1 }, 'devices'],
    ['wired: not listed, Bluetooth scan ignored', { transport: 'usb', scannedOnce: true, deviceCount: 2 }, 'idle']
  ])('%s', (_, change, stage) => {
    expect(connectStageOf({ ...base, ...change })).toBe(stage);
  });

  it('shows the picker, the one "other" button or nothing', () => {
    const cases: Array<[boolean, boolean, boolean, boolean, string]> = [
      // usbMidiAvailable, hasLastTransport, pickerAsked, locked
      [false, false, true, false, 'none'],
      [true, false, false, true, 'picker'],
      [true, true, false, false, 'other'],
      [true, true, true, true, 'picker'],
      [true, true, false, true, 'none']
    ];
    for (const [usbMidiAvailable, hasLastTransport, pickerAsked, locked, want] of cases)
      expect(transportControlOf({ usbMidiAvailable, hasLastTransport, pickerAsked, locked })).toBe(want);
  });
});

describe('texts', () => {
  const device = (over: Partial<BleMidiDevice>): BleMidiDevice => ({
    address: 'AA:BB:CC:DD:EE:02',
    name: '',
    rssi: -70,
    advertisesMidi: true,
    isBonded: false,
    ...over
  });

  it.each([
    [
      'en',
      'BLE MIDI · disconnected',
      'USB MIDI · connecting',
      'Unnamed device',
      'AA:BB:CC:DD:EE:02 · RSSI -70 · MIDI',
      'AA:BB:CC:DD:EE:02 · MIDI · bonded',
      'Connected to Stage Piano',
      'Could not connect to Stage Piano',
      'Connected: Stage Piano (BLE)',
      'Connected: connected (USB)'
    ],
    [
      'ru',
      'BLE MIDI · отключено',
      'USB MIDI · подключается',
      'Устройство без имени',
      'AA:BB:CC:DD:EE:02 · RSSI -70 · MIDI',
      'AA:BB:CC:DD:EE:02 · MIDI · сопряжено',
      'Подключено: Stage Piano',
      'Не удалось подключиться: Stage Piano',
      'Подключено: Stage Piano (BLE)',
      'Подключено: подключено (USB)'
    ]
  ] as const)('%s', (locale, bleHead, usbHead, unnamed, meta, noSignal, ok, failed, lead, leadNoDevice) => {
    setLocale(locale);
    expect(connectHeader('ble', 'disconnected')).toBe(bleHead);
    expect(connectHeader('usb', 'connecting')).toBe(usbHead);
    expect(deviceTitle(device({ name: '  ' }))).toBe(unnamed);
    expect(deviceTitle(device({ name: 'FP-30X' }))).toBe('FP-30X');
    expect(deviceMeta(device({}))).toBe(meta);
    // A device without signal strength gets no signal part (never "RSSI null").
    expect(deviceMeta(device({ rssi: null, isBonded: true }))).toBe(noSignal);
    expect(reconnectToast(true, 'Stage Piano')).toBe(ok);
    expect(reconnectToast(false, 'Stage Piano')).toBe(failed);
    expect(pianoConnectedLead(PIANO, 'usb')).toBe(lead);
    expect(pianoConnectedLead(null, 'usb')).toBe(leadNoDevice);
  });
});

describe('reconnect with toast', () => {
  it.each([
    ['connected', async () => true, 'Connected to Stage Piano'],
    ['refused', async () => false, 'Could not connect to Stage Piano'],
    ['thrown', async () => Promise.reject(new Error('radio gone')), 'Could not connect to Stage Piano']
  ])('%s', async (_, connectSaved, toast) => {
    const asked: SavedMidiDevice[] = [];
    const panel: SavedDeviceConnector = { connectSaved: (saved) => (asked.push(saved), connectSaved()) };
    expect(await reconnectWithToast(panel, PIANO)).toBe(toast);
    expect(asked).toEqual([PIANO]);
  });
});

describe('connect panel', () => {
  function mountPanel(props: Record<string, unknown> = {}, radio: Parameters<typeof installFakeInstruments>[1] = {}) {
    const fake = installFakeInstruments(win, radio);
    const seen: Seen = newSeen();
    render(PanelHarness, { props: { seen, ...props } });
    return { fake, seen };
  }
  const section = () => screen.getByRole('region', { name: 'MIDI connection' });
  const dialog = () => screen.getByRole('dialog', { name: 'MIDI connection' });
  const rows = (root: HTMLElement) => [...root.querySelectorAll<HTMLElement>('.devices .device')];

  it('the bar opens the panel as a dialog that scans, ranks the piano first, shows radio names as text, connects and reports a drop', async () => {
    const { fake, seen } = mountPanel({ lastDevice: PIANO });
    await settle();
    const toggle = within(section()).getByRole('button', { name: /BLE MIDI · disconnected/ });
    expect(toggle.textContent).toContain('▸');
    // Collapsed, disconnected, with a remembered device: the head offers the reconnect.
    expect(within(section()).getByRole('button', { name: 'Reconnect' })).toBeTruthy();
    expect(fake.calls.some((c) => c.cmd === 'plugin:wendle|scan')).toBe(false);

    await fireEvent.click(toggle);
    // The body opens above the page, never unfolding inside the bar at the window's foot.
    await until(() => rows(dialog()).length === 3);
    expect(seen.open).toBe(true);
    expect(rows(section())).toHaveLength(0);
    expect(toggle.textContent).toContain('▾');
    expect(toggle.getAttribute('aria-expanded')).toBe('true');
    expect(within(section()).queryByRole('button', { name: 'Reconnect' })).toBeNull();
    const [first, second, third] = rows(dialog());
    // The name is shown as the radio sent it, markup and all, never as markup.
    expect(first.textContent).toContain('Stage Piano <b>88</b>');
    expect(first.querySelector('b')).toBeNull();
    expect(first.textContent).toContain('AA:BB:CC:DD:EE:01 · RSSI -52 · MIDI · bonded');
    expect(second.textContent).toContain('Unnamed device');
    expect(second.textContent).toContain('AA:BB:CC:DD:EE:02 · RSSI -70 · MIDI');
    expect(third.textContent).toContain('11:22:33:44:55:66');
    expect(third.textContent).not.toContain('RSSI');

    await fireEvent.click(first);
    await until(() => seen.connectionState === 'connected');
    expect(seen.connected).toEqual([{ transport: 'ble', id: PIANO_ADDRESS, label: 'Stage Piano <b>88</b>' }]);
    expect(seen.session?.state).toBe('connected');
    expect(within(section()).getByRole('button', { name: /BLE MIDI · connected/ })).toBeTruthy();
    // While connected the other transport cannot be picked, and a row press does nothing.
    expect(within(dialog()).queryByRole('button', { name: 'Other transport…' })).toBeNull();
    const connects = () => fake.calls.filter((c) => c.cmd === 'plugin:wendle|connect').length;
    await fireEvent.click(rows(dialog())[1]);
    await settle();
    expect(connects()).toBe(1);

    // A note from the piano reaches the page's listener.
    fake.notify([0x80, 0x80, 0x90, 60, 100]);
    await until(() => seen.notes.length === 1);
    expect(seen.notes[0]).toMatchObject({ type: 'noteon', note: 60, velocity: 100 });

    fake.drop();
    await until(() => seen.connectionState === 'disconnected');
    expect(seen.toasts).toEqual(['Connection lost']);
    expect(within(section()).getByRole('button', { name: /BLE MIDI · disconnected/ })).toBeTruthy();

    // The back action closes the dialog; the bar stays.
    expect(dismissTopOverlay()).toBe(true);
    await settle();
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(toggle.textContent).toContain('▸');
  });

  it('reconnects from the collapsed head and tells the outcome', async () => {
    const { seen } = mountPanel({ lastDevice: PIANO }, { refuse: ['AA:BB:CC:DD:EE:09'] });
    await settle();
    await fireEvent.click(within(section()).getByRole('button', { name: 'Reconnect' }));
    await until(() => seen.toasts.length === 1, 8000);
    expect(seen.toasts).toEqual(['Connected to Stage Piano']);
    expect(seen.connectionState).toBe('connected');
    expect(within(section()).queryByRole('button', { name: 'Reconnect' })).toBeNull();
  });

  it('offers the transports as the settings allow and lists wired ports', async () => {
    mountPanel({ lastDevice: PIANO });
    await settle();
    await fireEvent.click(within(section()).getByRole('button', { name: /BLE MIDI/ }));
    await settle();
    expect(within(dialog()).queryByRole('group', { name: 'MIDI transport' })).toBeNull();
    await fireEvent.click(within(dialog()).getByRole('button', { name: 'Other transport…' }));
    const group = within(dialog()).getByRole('group', { name: 'MIDI transport' });
    await fireEvent.click(within(group).getByRole('button', { name: 'USB' }));
    await until(() => rows(dialog()).length === 2);
    expect(within(section()).getByRole('button', { name: /USB MIDI · disconnected/ })).toBeTruthy();
    const piano = rows(dialog())[1];
    expect(piano.textContent).toContain('Digital Piano MIDI 1');
    expect(piano.textContent).toContain('Digital Piano:Digital Piano MIDI 1 24:0 · both');
    // The piano's port is the one offered, not the through port.
    expect(piano.classList.contains('selected')).toBe(true);
    cleanup();

    mountPanel({ usbMidiAvailable: false });
    await settle();
    await fireEvent.click(within(section()).getByRole('button', { name: /BLE MIDI/ }));
    await settle();
    expect(dialog().querySelector('.transport')).toBeNull();
  });

  it('shows the wired checklist and help when no input port is there', async () => {
    mountPanel({ startTransport: 'usb' }, { ports: [{ id: 'out 1:0', name: 'out', direction: 'output' }] });
    await settle();
    await fireEvent.click(within(section()).getByRole('button', { name: /USB MIDI/ }));
    await until(() => screen.queryByRole('dialog')?.querySelector('.empty'));
    const steps = [...dialog().querySelectorAll('.checklist li')].map((li) => li.textContent);
    expect(steps).toEqual(['Plug in the USB cable', 'Power on the piano', 'Tap Refresh ports, then tap a port']);
    expect(dialog().querySelector('.help summary')?.textContent).toBe('Help');
  });

  it.each(['sheet', 'modal'] as const)(
    'as a %s: the dialog holds the body, the back action closes it',
    async (variant) => {
      const { seen } = mountPanel({ variant, startOpen: true });
      await settle();
      const dialog = screen.getByRole('dialog', { name: 'MIDI connection' });
      expect(dialog.querySelector('.midi-connect.sheet-body')).toBeTruthy();
      expect(within(dialog).getByRole('heading').textContent).toBe('BLE MIDI · disconnected');
      await until(() => rows(dialog).length === 3);
      expect(screen.queryByRole('region', { name: 'MIDI connection' })).toBeNull();
      expect(dismissTopOverlay()).toBe(true);
      await settle();
      expect(seen.open).toBe(false);
      expect(screen.queryByRole('dialog')).toBeNull();
      expect(dismissTopOverlay()).toBe(false);
    }
  );

  it('reveal, connectSaved and disconnect through the bound panel', async () => {
    const { seen } = mountPanel({ variant: 'sheet' });
    await settle();
    seen.panel!.reveal();
    await settle();
    expect(seen.open).toBe(true);
    expect(await seen.panel!.connectSaved(PIANO)).toBe(true);
    await settle();
    expect(seen.connectionState).toBe('connected');
    await seen.panel!.disconnect();
    await settle();
    expect(seen.connectionState).toBe('disconnected');
  });
});

describe('piano settings section', () => {
  function mountSection(props: Record<string, unknown>, initial: AppSettings = defaultSettings()) {
    const seen = { settings: initial };
    const calls: string[] = [];
    const on = (name: string) => () => calls.push(name);
    render(Bound, {
      props: {
        view: PianoSettingsSection,
        initial,
        onChange: (s: AppSettings) => (seen.settings = s),
        onDisconnect: on('disconnect'),
        onConnectLast: on('connectLast'),
        onOpenConnect: on('openConnect'),
        ...props
      }
    });
    return { seen, calls };
  }

  it('connected: the lead line and the disconnect button', async () => {
    const { calls } = mountSection({
      bleConnected: true,
      device: { transport: 'usb', id: 'p', label: 'Digital Piano' }
    });
    await settle();
    expect(screen.getByText('Connected: Digital Piano (USB)')).toBeTruthy();
    await fireEvent.click(screen.getByRole('button', { name: 'Disconnect' }));
    expect(calls).toEqual(['disconnect']);
    expect(screen.queryByRole('button', { name: 'Volume and routes → Sound' })).toBeNull();
  });

  it('not connected: the hint and the buttons for the remembered device or none', async () => {
    const { calls } = mountSection({ device: PIANO, usbMidiAvailable: false, onOpenSound: () => calls.push('sound') });
    await settle();
    expect(screen.getByText('Connect BLE MIDI to enable piano destination')).toBeTruthy();
    await fireEvent.click(screen.getByRole('button', { name: 'Connect Stage Piano' }));
    await fireEvent.click(screen.getByRole('button', { name: 'Choose another…' }));
    await fireEvent.click(screen.getByRole('button', { name: 'Volume and routes → Sound' }));
    expect(calls).toEqual(['connectLast', 'openConnect', 'sound']);
    cleanup();

    const second = mountSection({});
    await settle();
    expect(screen.getByText('Connect MIDI (BLE or USB) to enable piano destination')).toBeTruthy();
    await fireEvent.click(screen.getByRole('button', { name: 'Open Connect' }));
    expect(second.calls).toEqual(['openConnect']);
  });

  it('writes the start-up flag into a new record', async () => {
    const initial = defaultSettings();
    const { seen } = mountSection({}, initial);
    await settle();
    const box = screen.getByRole('checkbox', { name: 'Auto-connect to last device on startup' }) as HTMLInputElement;
    expect(box.checked).toBe(true);
    await fireEvent.click(box);
    await settle();
    expect(seen.settings).toEqual({ ...initial, autoConnectOnStartup: false });
    expect(initial.autoConnectOnStartup).toBe(true);
    expect(screen.getByText('Shows a short toast when reconnecting.')).toBeTruthy();
  });
});
