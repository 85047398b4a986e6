import { afterEach, describe, expect, it, vi } from 'vitest';
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { parseMidiPiece, type Piece } from '$shared/lib/music';
import { DESKTOP_CAPABILITY_DEFAULTS, type PlatformCapabilities, type UiPlatform } from '$shared/lib/platform';
import { defaultSettings, type AppMode, type AppSettings } from '$shared/lib/settings';
import {
  fetchTakingPrefetch,
  prefetchStartupPiece,
  startApp,
  type AppInitContext,
  type AppInitEnv,
  type ConnectPanelHandle
} from './app-init.svelte';
import { createAppOpenSender } from './app-open';
import { EARLY_PIECE_GLOBAL, STARTUP_PIECE_URL } from './boot';
import { createModeSwitch } from './mode-switch';

const DEMO = new Uint8Array(
  readFileSync(fileURLToPath(new URL('../../../static/fixtures/simple.mid', import.meta.url)))
);

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('mode switching', () => {
  function harness(mode: AppMode, session: { playing?: boolean; recording?: boolean } = {}) {
    let settings: AppSettings = { ...defaultSettings(), mode };
    const log: string[] = [];
    const fake = {
      playing: session.playing ?? false,
      recording: session.recording ?? false,
      pause: () => log.push('pause'),
      discardRecording: () => log.push('discard')
    };
    const modes = createModeSwitch({
      getSettings: () => settings,
      setSettings: (next) => {
        log.push(`save ${next.mode}/${next.learnSubmode}`);
        settings = next;
      },
      session: fake,
      onModeChanged: (m) => log.push(`nav ${m}`),
      onToast: (text) => log.push(`toast ${text}`)
    });
    return { modes, log, settings: () => settings };
  }

  it.each([
    ['the same mode does nothing', 'learn', { playing: true }, 'learn', []],
    [
      'leaving learn while playing pauses first',
      'learn',
      { playing: true },
      'free',
      ['pause', 'save free/midi', 'nav free']
    ],
    [
      'leaving free while recording discards and says so',
      'free',
      { recording: true },
      'library',
      ['discard', 'toast Recording discarded', 'save library/midi', 'nav library']
    ],
    ['a quiet switch only saves and tells the navigation', 'library', {}, 'search', ['save search/midi', 'nav search']]
  ] as const)('%s', (_name, from, session, to, expected) => {
    const { modes, log } = harness(from, session);
    modes.setMode(to);
    expect(log).toEqual(expected);
  });

  it('switching to an exercise pauses playback; the same submode does nothing', () => {
    const { modes, log, settings } = harness('learn', { playing: true });
    modes.setLearnSubmode('midi');
    expect(log).toEqual([]);
    modes.setLearnSubmode('notes');
    expect(log).toEqual(['pause', 'save learn/notes']);
    expect(settings().learnSubmode).toBe('notes');
  });
});

describe('app_open', () => {
  function sender(enabled: () => boolean, answer: () => Promise<{ stored: boolean } | null>) {
    const trackEvent = vi.fn(answer);
    const debugLog = vi.fn();
    const send = createAppOpenSender({
      analyticsEnabled: enabled,
      flagsConfigVersion: () => 7,
      trackEvent,
      debugLog
    });
    return { send, trackEvent, debugLog };
  }

  it('is sent once per run with the flags version', async () => {
    const { send, trackEvent, debugLog } = sender(
      () => true,
      async () => ({ stored: false })
    );
    await Promise.all([send(), send()]);
    await send();
    expect(trackEvent).toHaveBeenCalledTimes(1);
    expect(trackEvent).toHaveBeenCalledWith({ eventName: 'app_open', properties: { flags_version: '7' } });
    expect(debugLog).toHaveBeenCalledWith('analytics', 'app_open accepted but not stored');
  });

  it('with analytics off at start, nothing is sent in that run even after analytics turns on', async () => {
    let on = false;
    const { send, trackEvent } = sender(
      () => on,
      async () => ({ stored: true })
    );
    await send();
    on = true;
    await send();
    expect(trackEvent).not.toHaveBeenCalled();
  });

  it('a failure is swallowed with a debug line', async () => {
    const { send, debugLog } = sender(
      () => true,
      async () => Promise.reject(new Error('offline'))
    );
    await expect(send()).resolves.toBeUndefined();
    expect(debugLog).toHaveBeenCalledWith('analytics', 'app_open dropped', expect.any(Error));
  });
});

const CAPS: PlatformCapabilities = { ...DESKTOP_CAPABILITY_DEFAULTS };

/** A start-up with every outside reach recorded in one log, in the order it happened. */
function startup(
  options: {
    settings?: Partial<AppSettings>;
    fetch?: AppInitEnv['fetch'];
    caps?: Partial<PlatformCapabilities>;
    panel?: ConnectPanelHandle | null;
    resolveForm?: UiPlatform;
  } = {}
) {
  const log: string[] = [];
  let settings: AppSettings = { ...defaultSettings(), ...options.settings };
  let form: UiPlatform = 'desktop';
  const schemeListeners: Array<() => void> = [];
  let capsResolve!: (caps: PlatformCapabilities) => void;
  const session = {
    synth: {
      setEngine: (id: string) => log.push(`setEngine ${id}`),
      warmUp: async () => {
        log.push('warmUp');
      }
    },
    loadGen: 0,
    connectionState: 'disconnected' as const,
    dispose: () => log.push('dispose'),
    piece: null as Piece | null,
    fileLabel: null as string | null,
    loadError: null as string | null,
    clock: { duration: Infinity }
  };
  const startupState = { toastMessage: null as string | null, startupPrompted: false };
  const ctx: AppInitContext = {
    getSettings: () => settings,
    setSettings: (next) => {
      log.push('setSettings');
      settings = next;
    },
    getUiPlatform: () => form,
    setUiPlatformState: (next) => (form = next),
    setCaps: () => log.push('setCaps'),
    getMidiConnect: () => options.panel ?? null,
    session: session as unknown as AppInitContext['session'],
    learn: { onPlatformResolved: (prev, next, mode) => log.push(`platformResolved ${prev}>${next} ${mode}`) },
    startup: startupState
  };
  const env: AppInitEnv = {
    applyDeveloperSettings: () => log.push('developer'),
    startFlagsRefresh: () => {
      log.push('flags');
      return () => log.push('flags stop');
    },
    sendAppOpen: async () => {
      log.push('appOpen');
    },
    applyTheme: (theme) => log.push(`theme ${theme}`),
    setLocale: (locale) => log.push(`locale ${locale}`),
    resolveLocale: () => 'en',
    setUiPlatform: (f) => log.push(`uiPlatform ${f}`),
    resolveUiPlatform: (fallback) => options.resolveForm ?? fallback ?? 'desktop',
    loadCapabilities: () => {
      log.push('capabilities');
      return new Promise((resolve) => (capsResolve = resolve));
    },
    checkUpdateBadgeAtStartup: () => {
      log.push('updateBadge');
    },
    migrateSettings: (s) => s,
    tick: async () => {},
    fetch:
      options.fetch ??
      (async (url) => {
        log.push(`fetch ${url}`);
        return { ok: true, status: 200, arrayBuffer: async () => DEMO.slice().buffer };
      }),
    parseMidiPiece,
    reportError: (code) => log.push(`report ${code}`),
    matchMedia: () => ({
      addEventListener: (_type: string, fn: unknown) => schemeListeners.push(fn as () => void),
      removeEventListener: () => log.push('scheme off')
    }),
    setTimeout: (action, ms) => setTimeout(action, ms),
    clearTimeout: (t) => clearTimeout(t as ReturnType<typeof setTimeout>),
    afterFirstPicture: (action) => {
      log.push('firstPicture?');
      drawn.push(action);
    }
  };
  const drawn: (() => void)[] = [];
  const stop = startApp(ctx, env);
  return {
    log,
    stop,
    session,
    startupState,
    schemeChange: () => schemeListeners.forEach((fn) => fn()),
    setSettings: (next: Partial<AppSettings>) => (settings = { ...settings, ...next }),
    resolveCaps: (caps: Partial<PlatformCapabilities> = {}) => capsResolve({ ...CAPS, ...options.caps, ...caps }),
    form: () => form,
    firstPictureDrawn: () => drawn.splice(0).forEach((action) => action())
  };
}

describe('start-up sequence', () => {
  it('runs in order, loads the demo piece, then settles the form and engine when the capabilities come', async () => {
    vi.useFakeTimers();
    const run = startup({ settings: { theme: 'dark' }, resolveForm: 'mobile' });
    expect(run.log).toEqual([
      'developer',
      'flags',
      'appOpen',
      'theme dark',
      'locale en',
      'uiPlatform desktop',
      'capabilities',
      'setEngine native',
      'fetch /fixtures/simple.mid'
    ]);
    await vi.runAllTimersAsync();
    expect(run.log.slice(9)).toEqual(['warmUp']);
    expect(run.session.piece?.notes.map((n) => n.pitch)).toEqual([60, 62, 64, 65, 67]);
    expect([run.session.fileLabel, run.session.clock.duration, run.session.loadError]).toEqual([
      'simple.mid',
      2.4,
      null
    ]);

    run.resolveCaps();
    await vi.runAllTimersAsync();
    expect(run.log.slice(10)).toEqual([
      'setCaps',
      'firstPicture?',
      'uiPlatform mobile',
      'platformResolved desktop>mobile learn',
      'setEngine native'
    ]);
    expect(run.form()).toBe('mobile');
    expect(run.startupState.startupPrompted).toBe(true);
    // The update check waits for the first picture.
    run.firstPictureDrawn();
    expect(run.log.slice(15)).toEqual(['updateBadge']);
  });

  it('follows the system colour scheme only while the theme is "system", and cleans up in order', async () => {
    vi.useFakeTimers();
    const run = startup({ settings: { theme: 'system' } });
    await vi.runAllTimersAsync();
    run.log.length = 0;
    run.schemeChange();
    run.setSettings({ theme: 'light' });
    run.schemeChange();
    expect(run.log).toEqual(['theme system']);
    run.stop();
    expect(run.log.slice(1)).toEqual(['flags stop', 'scheme off', 'dispose']);
  });

  it('a start-up closed before the first picture is drawn checks for no update', async () => {
    vi.useFakeTimers();
    const run = startup();
    run.resolveCaps();
    await vi.runAllTimersAsync();
    run.stop();
    run.firstPictureDrawn();
    expect(run.log).toContain('firstPicture?');
    expect(run.log).not.toContain('updateBadge');
  });

  it('a 404 demo piece gives the load error with the status and reports song:load', async () => {
    vi.useFakeTimers();
    const run = startup({
      fetch: async () => ({ ok: false, status: 404, arrayBuffer: async () => new ArrayBuffer(0) })
    });
    await vi.runAllTimersAsync();
    expect(run.session.loadError).toBe('Failed to load fixture (404)');
    expect(run.log).toContain('report song:load');
    expect(run.session.piece).toBeNull();
  });

  it('an early fetch of the demo piece is taken over once, whatever it answers; later fetches ask again', async () => {
    const answer = (status: number) => ({ ok: status === 200, status, arrayBuffer: async () => new ArrayBuffer(0) });
    for (const status of [200, 404]) {
      const asked: string[] = [];
      const load = async (url: string) => {
        asked.push(url);
        return answer(status);
      };
      prefetchStartupPiece(load);
      prefetchStartupPiece(load);
      expect(asked).toEqual([STARTUP_PIECE_URL]);
      expect((await fetchTakingPrefetch(STARTUP_PIECE_URL, load)).status).toBe(status);
      expect(asked).toHaveLength(1);
      await fetchTakingPrefetch(STARTUP_PIECE_URL, load);
      await fetchTakingPrefetch('/fixtures/other.mid', load);
      expect(asked).toEqual([STARTUP_PIECE_URL, STARTUP_PIECE_URL, '/fixtures/other.mid']);
    }
    // A failed early request is not an unhandled rejection; the start-up that takes it sees it.
    prefetchStartupPiece(() => Promise.reject(new TypeError('Load failed')));
    await expect(fetchTakingPrefetch(STARTUP_PIECE_URL)).rejects.toThrow('Load failed');
  });

  it("the document's own early request is taken over instead of asking again, once", async () => {
    const fetchSpy = vi.spyOn(globalThis, 'fetch').mockImplementation(async () => new Response(null, { status: 500 }));
    const holder = globalThis as Record<string, unknown>;
    holder[EARLY_PIECE_GLOBAL] = Promise.resolve({ ok: true, status: 200, arrayBuffer: async () => DEMO.buffer });
    prefetchStartupPiece();
    expect(holder[EARLY_PIECE_GLOBAL]).toBeUndefined();
    const taken = await fetchTakingPrefetch(STARTUP_PIECE_URL);
    expect(parseMidiPiece(new Uint8Array(await taken.arrayBuffer())).duration).toBeCloseTo(2.4);
    expect(fetchSpy).not.toHaveBeenCalled();
    // Without the document's request the page asks itself.
    prefetchStartupPiece();
    expect((await fetchTakingPrefetch(STARTUP_PIECE_URL)).status).toBe(500);
    expect(fetchSpy).toHaveBeenCalledWith(STARTUP_PIECE_URL);
  });

  it('a piece opened before the demo arrives stays; the demo is dropped without an error', async () => {
    vi.useFakeTimers();
    let release!: () => void;
    const run = startup({
      fetch: async () => {
        await new Promise<void>((r) => (release = r));
        return { ok: true, status: 200, arrayBuffer: async () => DEMO.slice().buffer };
      }
    });
    run.session.loadGen = 1;
    release();
    await vi.runAllTimersAsync();
    expect([run.session.piece, run.session.loadError]).toEqual([null, null]);
    expect(run.log.some((l) => l.startsWith('report'))).toBe(false);
  });

  it('reconnects the remembered instrument once, only with auto-connect on, and toasts the result', async () => {
    vi.useFakeTimers();
    const device = { transport: 'ble' as const, id: 'd1', label: 'Stage Piano' };
    for (const [auto, answer, toast] of [
      [true, true, 'Connected to Stage Piano'],
      [true, false, 'Could not connect to Stage Piano'],
      [false, true, null]
    ] as const) {
      const connectSaved = vi.fn(async () => answer);
      const run = startup({
        settings: { lastMidiDevice: device, autoConnectOnStartup: auto },
        panel: { connectSaved, disconnect: async () => {}, reveal: () => {} }
      });
      run.resolveCaps();
      await vi.runAllTimersAsync();
      expect(connectSaved).toHaveBeenCalledTimes(auto ? 1 : 0);
      expect(run.startupState.toastMessage).toBe(toast);
      run.stop();
    }
  });
});
