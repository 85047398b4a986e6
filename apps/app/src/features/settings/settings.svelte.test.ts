// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync, tick } from 'svelte';
import { cleanup, fireEvent, render, screen, within } from '@testing-library/svelte';
import { defaultSettings, type AppSettings } from '$shared/lib/settings';
import { dismissTopOverlay } from '$shared/lib/overlay';
import { resetFlagsForTests } from '$shared/lib/flags';
import { setUpdateInstaller, type UpdateInstallOptions } from '$shared/lib/update/service';
import {
  checkForUpdate,
  MANIFEST_FETCH_TIMEOUT_MS,
  resetUpdateBadgeForTests,
  setUpdateChecker,
  updateBadge
} from '$shared/lib/update';
import Bound from './fixtures/Bound.svelte';
import SettingsOverlay from './SettingsOverlay.svelte';
import SettingsButton from './SettingsButton.svelte';
import AboutSection from './sections/AboutSection.svelte';
import { createAboutState, DEVELOPER_TAP_PAUSE_MS, DEVELOPER_UNLOCK_TAPS, type AboutDeps } from './about.svelte';

// The first render compiles the views; a machine busy with builds needs the room.
vi.setConfig({ testTimeout: 20_000 });

// jsdom has no Web Animations: finish every animation at once.
Element.prototype.animate = function () {
  const a = { onfinish: null as null | (() => void), playState: 'finished', cancel() {}, finished: Promise.resolve() };
  queueMicrotask(() => a.onfinish?.());
  return a as unknown as Animation;
};
Element.prototype.scrollIntoView = function () {};

async function settle() {
  for (let i = 0; i < 5; i++) {
    await tick();
    await new Promise((r) => setTimeout(r, 0));
    flushSync();
  }
}

/** Opens the window and waits for it: its code is fetched on first open. */
async function openWindow(props: Record<string, unknown> = {}, initial: AppSettings = defaultSettings()) {
  const seen: { settings: AppSettings; open: boolean } = { settings: initial, open: true };
  render(Bound, {
    props: {
      view: SettingsOverlay,
      initial,
      startOpen: true,
      onChange: (s: AppSettings) => (seen.settings = s),
      onOpenChange: (o: boolean) => (seen.open = o),
      ...props
    }
  });
  await screen.findByRole('dialog', { name: 'Settings' }, { timeout: 15_000 });
  return seen;
}

const dialog = () => screen.getByRole('dialog', { name: 'Settings' });

beforeEach(() => {
  localStorage.clear();
  resetFlagsForTests();
  resetUpdateBadgeForTests();
  setUpdateInstaller(null);
});
afterEach(() => cleanup());

describe('modal settings window', () => {
  it('starts at the requested section, switches on a click, and shows empty bodies for free and library', async () => {
    await openWindow({ initialSection: 'sound' });
    await settle();
    const current = () => dialog().querySelector('.nav-item.active')?.id;
    expect(current()).toBe('settings-nav-sound');
    expect(within(dialog()).getByRole('heading', { level: 2 }).textContent).toBe('Sound');
    expect(within(dialog()).getByRole('group', { name: 'Audio engine' })).toBeTruthy();
    await fireEvent.click(within(dialog()).getByRole('button', { name: 'Library' }));
    expect(current()).toBe('settings-nav-library');
    expect(within(dialog()).getByRole('heading', { level: 2 }).textContent).toBe('Library');
    expect(dialog().querySelector('.host')?.children).toHaveLength(0);
    expect([...dialog().querySelectorAll('.nav-item')].map((b) => b.id.replace('settings-nav-', ''))).toEqual([
      'appearance',
      'sound',
      'piano',
      'learn',
      'free',
      'library',
      'search',
      'about'
    ]);
  });

  it('shows the piano section with the remembered instrument and its actions', async () => {
    const asked: string[] = [];
    const saved = { transport: 'ble' as const, id: 'AA:BB:CC:DD:EE:01', label: 'Stage Piano' };
    await openWindow(
      { initialSection: 'piano', onConnectLast: () => asked.push('last'), onOpenConnect: () => asked.push('open') },
      { ...defaultSettings(), lastMidiDevice: saved }
    );
    await settle();
    expect(within(dialog()).getByRole('heading', { level: 2 }).textContent).toBe('Piano');
    await fireEvent.click(within(dialog()).getByRole('button', { name: 'Connect Stage Piano' }));
    await fireEvent.click(within(dialog()).getByRole('button', { name: 'Choose another…' }));
    await fireEvent.click(within(dialog()).getByRole('button', { name: 'Volume and routes → Sound' }));
    expect(asked).toEqual(['last', 'open']);
    expect(within(dialog()).getByRole('heading', { level: 2 }).textContent).toBe('Sound');
  });

  it('writes the theme and language and closes from the close button', async () => {
    const seen = await openWindow();
    await settle();
    expect(dialog().querySelector('.nav-item.active')?.id).toBe('settings-nav-appearance');
    await fireEvent.click(within(dialog()).getByRole('button', { name: 'Dark' }));
    expect(seen.settings.theme).toBe('dark');
    expect(within(dialog()).getByRole('button', { name: 'Dark' }).getAttribute('aria-pressed')).toBe('true');
    const trigger = within(dialog()).getByRole('button', { name: 'Language: System' });
    await fireEvent.click(trigger);
    await settle();
    // The open menu is the first thing the back action closes.
    expect(dismissTopOverlay()).toBe(true);
    await settle();
    expect(screen.queryByRole('listbox')).toBeNull();
    await fireEvent.click(trigger);
    await settle();
    await fireEvent.click(screen.getByRole('option', { name: 'Русский' }));
    expect(seen.settings.locale).toBe('ru');
    expect(seen.settings).toEqual({ ...defaultSettings(), theme: 'dark', locale: 'ru' });
    await fireEvent.click(within(dialog()).getAllByRole('button', { name: 'Close settings' })[0]);
    await settle();
    expect(seen.open).toBe(false);
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('marks the About entry and the settings button only while the update mark is visible', async () => {
    render(SettingsButton, { props: { variant: 'icon' } });
    await openWindow();
    await settle();
    expect(screen.getByRole('button', { name: 'Settings' })).toBeTruthy();
    expect(dialog().querySelector('#settings-nav-about .mark')).toBeNull();
    updateBadge.visible = true;
    flushSync();
    expect(
      screen.getByRole('button', { name: 'Settings, Update available' }).querySelector('.mark.overlay')
    ).toBeTruthy();
    expect(dialog().querySelector('#settings-nav-about .mark')?.textContent).toContain('Update available');
  });
});

describe('stacked settings window', () => {
  it('opens at the list for sections without a page and walks back one page per back press', async () => {
    const seen = await openWindow({ variant: 'sheet', initialSection: 'library' });
    await settle();
    const nav = within(dialog()).getByRole('navigation', { name: 'Settings' });
    expect(
      within(nav)
        .getAllByRole('button')
        .map((b) => b.textContent?.replace('›', '').trim())
    ).toEqual(['Appearance', 'Sound', 'Piano', 'Learn', 'Search', 'About']);
    await fireEvent.click(within(nav).getByRole('button', { name: /Learn/ }));
    expect(within(dialog()).getByRole('heading', { level: 2 }).textContent).toBe('Learn');
    await fireEvent.click(within(dialog()).getByRole('checkbox', { name: 'Hear guide' }));
    expect(seen.settings.playback).toEqual({ waitForKeys: false, hearMidiFile: true });
    expect(dismissTopOverlay()).toBe(true);
    flushSync();
    expect(within(dialog()).getByRole('heading', { level: 2 }).textContent).toBe('Settings');
    expect(dismissTopOverlay()).toBe(true);
    await settle();
    expect(seen.open).toBe(false);
    expect(dismissTopOverlay()).toBe(false);
  });

  it('opens straight at a section that has a page, with a back button to the list', async () => {
    await openWindow({ variant: 'sheet', initialSection: 'about' });
    await settle();
    expect(within(dialog()).getByRole('heading', { level: 2 }).textContent).toBe('About');
    await fireEvent.click(within(dialog()).getByRole('button', { name: 'Back' }));
    expect(within(dialog()).getByRole('navigation', { name: 'Settings' })).toBeTruthy();
  });
});

function fakeDeps(over: Partial<AboutDeps> = {}) {
  const timers: Array<{ fn: () => void; at: number; handle: number }> = [];
  let now = 0;
  let unlocked = false;
  const reports: string[] = [];
  const deps: AboutDeps = {
    getVersion: async () => '0.8.42',
    caps: () => ({
      nativeAudio: true,
      usbMidi: true,
      youtubeMidi: true,
      localAmt: true,
      apkInstall: false,
      audioOutputDeviceSelect: true,
      uiPlatform: 'desktop',
      installSource: 'site',
      os: 'linux',
      arch: 'x86_64'
    }),
    inAppUpdates: () => true,
    checker: () => null,
    installer: () => null,
    report: (code) => reports.push(code),
    isUnlocked: () => unlocked,
    unlock: () => (unlocked = true),
    setTimer: (fn, ms) => {
      const handle = timers.length + 1;
      timers.push({ fn, at: now + ms, handle });
      return handle;
    },
    clearTimer: (handle) => {
      const i = timers.findIndex((t) => t.handle === handle);
      if (i >= 0) timers.splice(i, 1);
    },
    ...over
  };
  const advance = (ms: number) => {
    now += ms;
    for (const t of [...timers])
      if (t.at <= now) {
        timers.splice(timers.indexOf(t), 1);
        t.fn();
      }
  };
  return { deps, advance, reports, isUnlocked: () => unlocked };
}

describe('About: developer gesture', () => {
  it.each([
    ['taps closer than the pause unlock at the last tap', DEVELOPER_TAP_PAUSE_MS - 1, true],
    ['a full pause between taps starts the count again', DEVELOPER_TAP_PAUSE_MS, false]
  ])('%s', (_name, gap, unlocks) => {
    const { deps, advance, isUnlocked } = fakeDeps();
    const about = createAboutState(deps);
    for (let i = 0; i < DEVELOPER_UNLOCK_TAPS - 1; i++) {
      about.tapVersion();
      advance(gap);
      expect(isUnlocked()).toBe(false);
    }
    about.tapVersion();
    expect(isUnlocked()).toBe(unlocks);
  });

  it('shows the developer section once unlocked and keeps it; further taps change nothing', async () => {
    const seen: { settings: AppSettings } = { settings: defaultSettings() };
    render(Bound, {
      props: { view: AboutSection, initial: defaultSettings(), onChange: (s: AppSettings) => (seen.settings = s) }
    });
    await settle();
    const row = document.querySelector('.about-row') as HTMLElement;
    for (let i = 0; i < DEVELOPER_UNLOCK_TAPS; i++) await fireEvent.click(row);
    expect(seen.settings.developer.unlocked).toBe(true);
    expect(screen.getByRole('heading', { name: 'Developer' })).toBeTruthy();
    await fireEvent.click(screen.getByRole('button', { name: 'STG' }));
    await fireEvent.click(screen.getByRole('checkbox', { name: 'Debug logging' }));
    expect(seen.settings.developer).toEqual({ unlocked: true, apiServer: 'stg', debug: true });
    const before = seen.settings;
    await fireEvent.click(row);
    expect(seen.settings).toBe(before);
  });
});

describe('About: update check and install', () => {
  const tracks = (version: string, building = false) => [
    {
      track: 'release',
      leaf: { version },
      building: building ? { path: 'x' } : null,
      pending: building ? null : { track: 'release', version, platform: 'linux' }
    },
    {
      track: 'nightly',
      leaf: { version: '0.9.0-n1' },
      building: null,
      pending: { track: 'nightly', version: '0.9.0-n1', platform: 'linux' }
    },
    { track: 'latest', leaf: null, building: null, pending: null }
  ];

  it('without a checker in this build it fails honestly and reports update:check', async () => {
    const { deps, reports } = fakeDeps();
    const about = createAboutState(deps);
    await about.start();
    expect(about.state.version).toBe('0.8.42');
    expect([about.state.load, about.state.errorReason, about.state.tracks]).toEqual(['error', null, []]);
    expect(reports).toEqual(['update:check']);
  });

  it('a manifest server that never answers ends "Checking" as a network error after the deadline', async () => {
    vi.useFakeTimers();
    try {
      const stalled = vi.fn(() => new Promise<Response>(() => {})) as unknown as typeof fetch;
      const { deps, reports } = fakeDeps({
        checker: () => (request) =>
          checkForUpdate({ ...request, manifestUrl: 'https://dl.test/d.json', fetchFn: stalled })
      });
      const about = createAboutState(deps);
      const started = about.start();
      await vi.advanceTimersByTimeAsync(MANIFEST_FETCH_TIMEOUT_MS - 1);
      expect(about.state.load).toBe('loading');
      await vi.advanceTimersByTimeAsync(1);
      await started;
      expect([about.state.load, about.state.errorReason]).toEqual(['error', 'network']);
      expect(reports).toEqual(['network']);
    } finally {
      vi.useRealTimers();
    }
  });

  it('with in-app updates off reads the version and makes no check', async () => {
    const checker = vi.fn();
    const { deps, reports } = fakeDeps({ inAppUpdates: () => false, checker: () => checker });
    const about = createAboutState(deps);
    await about.start();
    expect(checker).not.toHaveBeenCalled();
    expect(about.state.load).toBe('loading');
    expect(reports).toEqual([]);
  });

  it.each([
    ['a network failure', { kind: 'error', reason: 'network' }, 'error', 'network', ['network']],
    ['an unreadable manifest', { kind: 'error', reason: 'parse' }, 'error', 'parse', ['update:parse']],
    ['no build for this platform', { kind: 'error', reason: 'noLeaf', tracks: tracks('0.9.0') }, 'ready', null, []],
    [
      'an unknown version with tracks',
      { kind: 'error', reason: 'unknown', tracks: tracks('0.9.0') },
      'ready',
      null,
      ['update:version']
    ],
    [
      'an available update',
      {
        kind: 'available',
        currentTrack: 'release',
        localVersion: '0.8.42',
        pending: { track: 'release', version: '0.9.0' },
        tracks: tracks('0.9.0')
      },
      'ready',
      null,
      []
    ]
  ])('%s', async (_name, result, load, reason, codes) => {
    const request = vi.fn(async () => result);
    const { deps, reports } = fakeDeps({ checker: () => request });
    const about = createAboutState(deps);
    await about.start();
    expect(request).toHaveBeenCalledWith({
      localVersion: '0.8.42',
      edition: 'standalone',
      platform: 'linux',
      arch: 'x86_64',
      currentTrack: 'release'
    });
    expect([about.state.load, about.state.errorReason]).toEqual([load, reason]);
    expect(reports).toEqual(codes);
    expect(updateBadge.visible).toBe(result.kind === 'available');
  });

  it('outside the shell the version reads "—" and the update button stays disabled', async () => {
    setUpdateChecker(async () => ({ kind: 'error', reason: 'unknown', tracks: tracks('0.9.0') }) as never);
    render(Bound, { props: { view: AboutSection, initial: defaultSettings() } });
    await settle();
    expect(document.querySelector('.about-row .value')?.textContent).toBe('—');
    expect(screen.getByRole('status').textContent).toBe('Could not determine the installed version');
    expect((screen.getByRole('button', { name: 'Update 0.9.0' }) as HTMLButtonElement).disabled).toBe(true);
  });

  it('installs the selected track and reports the hand-off; a cancelled install reports nothing', async () => {
    const hooks: { o?: UpdateInstallOptions } = {};
    const installer = {
      installUpdate: vi.fn((_u: unknown, o: UpdateInstallOptions) => {
        hooks.o = o;
        return new Promise<{ ok: true } | { ok: false; reason: string }>((resolve) => {
          o.signal.addEventListener('abort', () => resolve({ ok: false, reason: 'cancelled' }));
          (hooks as { finish?: () => void }).finish = () => resolve({ ok: true });
        });
      }),
      androidInstallGuard: () => null
    };
    const check = async () => ({
      kind: 'available',
      currentTrack: 'release',
      localVersion: '0.8.42',
      pending: { track: 'release', version: '0.9.0' },
      tracks: tracks('0.9.0')
    });
    const { deps, reports } = fakeDeps({ checker: () => check as never, installer: () => installer });
    const t = (key: string, p?: Record<string, string | number>) => (p ? `${key} ${JSON.stringify(p)}` : key);

    const about = createAboutState(deps);
    await about.start();
    const pending = about.selectedEntry()!.pending!;
    const first = about.install(pending);
    expect(about.state.busy).toBe(true);
    hooks.o!.onProgress({ bytesReceived: 5, bytesTotal: 10, fraction: 0.5 });
    expect(about.state.banner!(t)).toBe('settings.about.updates.progress {"percent":50}');
    about.chooseTrack('nightly');
    expect(about.state.selectedTrack).toBe('release');
    hooks.o!.onHandoff();
    expect(about.state.banner!(t)).toBe('settings.about.updates.handingOff');
    (hooks as unknown as { finish: () => void }).finish();
    await first;
    expect(about.state.banner!(t)).toBe('settings.about.updates.openOpened');
    expect([about.state.busy, about.state.progress]).toEqual([false, null]);
    expect(updateBadge.installed).toBe(true);

    const second = about.install(pending);
    about.cancelInstall();
    await second;
    expect(about.state.banner!(t)).toBe('settings.about.updates.cancelled');
    expect(reports).toEqual([]);
  });

  it('does not install while a build runs for the track or when the update is not newer', async () => {
    const installer = { installUpdate: vi.fn(), androidInstallGuard: () => null };
    for (const [version, building] of [
      ['0.9.0', true],
      ['0.8.42', false],
      ['0.8.0', false]
    ] as const) {
      const check = async () => ({ kind: 'upToDate', tracks: tracks(version, building) });
      const { deps } = fakeDeps({ checker: () => check as never, installer: () => installer });
      const about = createAboutState(deps);
      await about.start();
      await about.install({ track: 'release', version, platform: 'linux' });
      expect(about.state.busy).toBe(false);
    }
    expect(installer.installUpdate).not.toHaveBeenCalled();
  });
});
