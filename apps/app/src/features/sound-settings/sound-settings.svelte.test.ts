// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { flushSync, tick } from 'svelte';
import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';
import { defaultSettings, type AppSettings } from '$shared/lib/settings';
import Bound from '../settings/fixtures/Bound.svelte';
import SoundSettingsSection from './SoundSettingsSection.svelte';
import type { AudioOutputDevice } from '$shared/lib/sound';

// The first render compiles the views; a machine busy with builds needs the room.
vi.setConfig({ testTimeout: 20_000 });

const DEVICES: AudioOutputDevice[] = [
  { id: 'alsa:default', name: 'Default', isDefault: true },
  { id: 'alsa:hw:1,0', name: 'USB DAC', isDefault: false }
];

async function settle() {
  for (let i = 0; i < 4; i++) {
    await tick();
    await new Promise((r) => setTimeout(r, 0));
    flushSync();
  }
}

function mount(props: Record<string, unknown>, initial: AppSettings = defaultSettings()) {
  const seen = { settings: initial };
  const listDevices = vi.fn(async () => DEVICES);
  render(Bound, {
    props: {
      view: SoundSettingsSection,
      initial,
      onChange: (s: AppSettings) => (seen.settings = s),
      listDevices,
      ...props
    }
  });
  return { seen, listDevices };
}

const select = () => screen.queryByRole('combobox', { name: 'Output device' }) as HTMLSelectElement | null;
const engineButtons = () => screen.getByRole('group', { name: 'Audio engine' }).querySelectorAll('button');

function withDevice(patch: Partial<AppSettings['audio']['device']>): AppSettings {
  const s = defaultSettings();
  return { ...s, audio: { ...s.audio, device: { ...s.audio.device, ...patch } } };
}

afterEach(() => cleanup());

describe('sound settings section', () => {
  it('lists the devices, marks the system default, and keeps an unlisted stored device while showing "System default"', async () => {
    const { seen } = mount({ outputDeviceSelectAvailable: true }, withDevice({ outputDeviceId: 'alsa:gone' }));
    await settle();
    expect([...select()!.options].map((o) => [o.value, o.textContent])).toEqual([
      ['', 'System default'],
      ['alsa:default', 'Default (system default)'],
      ['alsa:hw:1,0', 'USB DAC']
    ]);
    expect(select()!.value).toBe('');
    expect(seen.settings.audio.device.outputDeviceId).toBe('alsa:gone');
    select()!.value = 'alsa:hw:1,0';
    await fireEvent.change(select()!);
    expect(seen.settings.audio.device.outputDeviceId).toBe('alsa:hw:1,0');
    expect(select()!.value).toBe('alsa:hw:1,0');
    select()!.value = '';
    await fireEvent.change(select()!);
    expect(seen.settings.audio.device.outputDeviceId).toBeNull();
    expect(seen.settings).toEqual(withDevice({ outputDeviceId: null }));
  });

  it('without native audio offers HTML and Web Audio, the phone hint and no device choice', async () => {
    const { listDevices } = mount(
      { nativeAudioAvailable: false, outputDeviceSelectAvailable: true },
      withDevice({ engine: 'html' })
    );
    await settle();
    expect([...engineButtons()].map((b) => b.textContent)).toEqual(['HTML', 'Web Audio']);
    expect(screen.getByText(/Native is not available here/)).toBeTruthy();
    expect(select()).toBeNull();
    expect(listDevices).not.toHaveBeenCalled();
  });

  it('hides the device choice for the HTML engine; pressing Native shows it and loads the list again', async () => {
    const { seen, listDevices } = mount({ outputDeviceSelectAvailable: true }, withDevice({ engine: 'html' }));
    await settle();
    expect(select()).toBeNull();
    expect(listDevices).toHaveBeenCalledTimes(1);
    await fireEvent.click(screen.getByRole('button', { name: 'Native' }));
    await settle();
    expect(seen.settings.audio.device.engine).toBe('native');
    expect(listDevices).toHaveBeenCalledTimes(2);
    expect(select()!.options).toHaveLength(3);
  });

  it('a failing list offers only the system default', async () => {
    mount({ outputDeviceSelectAvailable: true, listDevices: async () => Promise.reject(new Error('no ALSA')) });
    await settle();
    expect([...select()!.options].map((o) => o.value)).toEqual(['']);
  });

  it('mute disables the device volume and routes but not itself; the piano group waits for an instrument', async () => {
    const { seen } = mount({}, withDevice({ muted: true }));
    await settle();
    const box = (name: string) => screen.getAllByRole('checkbox', { name })[0] as HTMLInputElement;
    const ranges = screen.getAllByRole('slider') as HTMLInputElement[];
    expect(ranges[0].disabled).toBe(true);
    expect(
      ['MIDI file playback', 'Live MIDI → speakers', 'On-screen keyboard clicks'].map((n) => box(n).disabled)
    ).toEqual([true, true, true]);
    expect(box('Mute').disabled).toBe(false);
    expect(screen.getByText('Connect MIDI in Piano to enable this destination')).toBeTruthy();
    const piano = document.querySelector('fieldset.piano') as HTMLFieldSetElement;
    expect(piano.disabled).toBe(true);
    expect(piano.classList.contains('dim')).toBe(true);
    await fireEvent.click(box('Mute'));
    expect(seen.settings.audio.device.muted).toBe(false);
    ranges[0].value = '0.35';
    await fireEvent.input(ranges[0]);
    expect(seen.settings.audio.device.volume).toBe(0.35);
  });

  it('with an instrument the piano group edits only the piano members', async () => {
    const { seen } = mount({ bleConnected: true });
    await settle();
    expect(screen.queryByText('Connect MIDI in Piano to enable this destination')).toBeNull();
    await fireEvent.click(screen.getByRole('checkbox', { name: 'MIDI file → piano speakers' }));
    const piano = screen.getAllByRole('slider')[1] as HTMLInputElement;
    piano.value = '0.5';
    await fireEvent.input(piano);
    const d = defaultSettings();
    expect(seen.settings).toEqual({ ...d, audio: { ...d.audio, piano: { muted: false, volume: 0.5, file: false } } });
  });
});
