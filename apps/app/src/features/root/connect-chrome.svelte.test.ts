// @vitest-environment jsdom
// The phone toolbar's connect button: the quick reconnect with its failed-try mark, the icon's
// transport and label, and the button on the phone form opening the connect sheet.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import * as testing from '@testing-library/svelte';
import type { ConnectionState } from '$shared/lib/instrument';
import type { SavedMidiDevice } from '$shared/lib/settings';
import Page from '../../routes/+page.svelte';
import { prepareRootWindow } from './test-support/root-window';
import { connectButtonLabelKey, connectIconTransport, createConnectChromeActions } from './connect-chrome';

const PIANO: SavedMidiDevice = { transport: 'ble', id: 'AA:BB', label: 'Stage Piano' };
const CABLE: SavedMidiDevice = { transport: 'usb', id: 'port-1', label: 'Digital Piano' };

function chrome(opts: {
  state?: ConnectionState;
  device?: SavedMidiDevice | null;
  answers?: Array<boolean | 'throw'>;
}) {
  const log: string[] = [];
  const answers = [...(opts.answers ?? [])];
  const panel = {
    connectSaved: vi.fn(async (d: SavedMidiDevice) => {
      log.push(`connect ${d.id}`);
      const a = answers.shift() ?? false;
      if (a === 'throw') throw new Error('radio gone');
      return a;
    })
  };
  const actions = createConnectChromeActions({
    getConnectionState: () => opts.state ?? 'disconnected',
    getLastDevice: () => (opts.device === undefined ? PIANO : opts.device),
    getMidiConnect: () => panel,
    setToast: (t) => log.push(`toast ${t}`),
    openConnectSheet: () => log.push('sheet')
  });
  return { actions, log };
}

describe('connect button presses', () => {
  it('after a failed quick reconnect the next press opens the sheet, and the one after tries again', async () => {
    const { actions, log } = chrome({ answers: [false, 'throw', true] });
    for (let i = 0; i < 5; i++) await actions.handleConnectChromeTap();
    expect(log).toEqual([
      'connect AA:BB',
      'toast Could not connect to Stage Piano',
      'sheet',
      'connect AA:BB',
      'toast Could not connect to Stage Piano',
      'sheet',
      'connect AA:BB',
      'toast Connected to Stage Piano'
    ]);
  });

  it.each([
    ['connected', 'connected', PIANO],
    ['connecting', 'connecting', PIANO],
    ['nothing remembered', 'disconnected', null]
  ] as const)('%s: a press opens the sheet', async (_name, state, device) => {
    const { actions, log } = chrome({ state, device, answers: [true] });
    await actions.handleConnectChromeTap();
    expect(log).toEqual(['sheet']);
  });

  it('the settings connect-last neither reads nor clears the mark', async () => {
    const { actions, log } = chrome({ answers: [false, true] });
    await actions.handleConnectChromeTap();
    await actions.handleSettingsConnectLast();
    await actions.handleConnectChromeTap();
    expect(log).toEqual([
      'connect AA:BB',
      'toast Could not connect to Stage Piano',
      'connect AA:BB',
      'toast Connected to Stage Piano',
      'sheet'
    ]);
  });

  it.each([
    ['disconnected', null, 'usb', 'ble', 'app.toolbar.connect'],
    ['disconnected', CABLE, 'ble', 'usb', 'app.toolbar.connect'],
    ['connecting', null, 'usb', 'usb', 'app.toolbar.connect.connecting'],
    ['connected', PIANO, 'usb', 'ble', 'app.toolbar.connect.connected']
  ] as const)('%s, remembered %o, chosen %s: icon %s, label %s', (state, device, chosen, transport, label) => {
    expect(connectIconTransport(state, device, chosen)).toBe(transport);
    expect(connectButtonLabelKey(state)).toBe(label);
  });
});

describe('the phone toolbar', () => {
  beforeEach(() => {
    prepareRootWindow();
    history.replaceState(null, '', '/?ui=mobile');
  });
  afterEach(() => {
    testing.cleanup();
    history.replaceState(null, '', '/');
    vi.unstubAllGlobals();
  });

  it('shows the Connect button; a press opens the connect sheet', async () => {
    const view = testing.render(Page);
    const button = await view.findByRole('button', { name: 'Connect' });
    expect(button.querySelector('.conn-icon--disconnected')).toBeTruthy();
    expect(view.queryByRole('dialog', { name: 'MIDI connection' })).toBeNull();
    await testing.fireEvent.click(button);
    const sheet = await view.findByRole('dialog', { name: 'MIDI connection' });
    expect(sheet.querySelector('.midi-connect.sheet-body')).toBeTruthy();
    expect(document.querySelector('#app')?.getAttribute('data-connect-open')).toBe('1');
  });
});
