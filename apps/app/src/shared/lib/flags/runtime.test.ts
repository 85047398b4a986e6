import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { startFakeBackend } from '@keyloft/api-client/test-support';

type Flags = typeof import('./index') &
  typeof import('./runtime.svelte') &
  typeof import('./cache') &
  typeof import('./definitions');
type Client = typeof import('@keyloft/api-client');
type Update = typeof import('../update');

let backend: Awaited<ReturnType<typeof startFakeBackend>>;
let flags: Flags;
let client: Client;
let update: Update;
let store: Map<string, string>;

function installStorage() {
  store = new Map();
  vi.stubGlobal('localStorage', {
    getItem: (k: string) => (store.has(k) ? store.get(k)! : null),
    setItem: (k: string, v: string) => void store.set(k, String(v)),
    removeItem: (k: string) => void store.delete(k)
  });
}

/** A fresh page life: module state forgotten, storage kept. */
function restart() {
  flags.resetFlagsForTests();
}

function cache() {
  return JSON.parse(store.get('keyloft.flags.v1') ?? 'null');
}

beforeAll(async () => {
  backend = await startFakeBackend({ maxStallMs: 8000 });
  vi.resetModules();
  vi.stubEnv('VITE_API_BASE', backend.url);
  vi.stubEnv('VITE_INSTALL_SOURCE', 'site');
  flags = {
    ...(await import('./index')),
    ...(await import('./runtime.svelte')),
    ...(await import('./cache')),
    ...(await import('./definitions'))
  };
  client = await import('@keyloft/api-client');
  update = await import('../update');
});
afterAll(async () => {
  vi.unstubAllEnvs();
  vi.unstubAllGlobals();
  await backend?.close();
});
beforeEach(() => {
  installStorage();
  restart();
  backend.state.flags = {};
  backend.state.etag = '"v1"';
  backend.state.configVersion = 1;
  backend.state.ttlS = 60;
  backend.state.modes = {};
  backend.state.requests.length = 0;
});

describe('flags at run time', () => {
  it('starts from the install-source defaults without cache or backend', () => {
    expect(flags.flagValue('convert.location')).toBe('local');
    expect(flags.catalogSearchViaApi()).toBe(false);
    expect(flags.convertOnServer()).toBe(false);
    expect(flags.flagsConfigVersion()).toBeNull();
    expect(flags.flagsTtlMs()).toBe(60000);
  });

  it('applies live values at once, keeps next-start values for the next start, and caches all', async () => {
    backend.state.flags = { 'feedback.enabled': false, 'analytics.enabled': false, 'midi.usb.enabled': 'off' };
    backend.state.ttlS = 0.5;
    const before = flags.flagsChangeCounter();
    expect(await flags.refreshFlags()).toBe('ok');
    expect(flags.flagsChangeCounter()).toBe(before + 1);
    expect(flags.feedbackEnabled()).toBe(false);
    expect(flags.feedbackEnabledLive()).toBe(false);
    expect(flags.analyticsEnabled()).toBe(true);
    expect(flags.flagsTtlMs()).toBe(1000);
    expect(flags.flagsConfigVersion()).toBe(1);
    const c = cache();
    expect(c).toMatchObject({ etag: '"v1"', config_version: 1, schema_version: 1 });
    expect(c.flags['analytics.enabled']).toBe(false);
    expect(c.flags['midi.usb.enabled']).toBe(true);
    restart();
    expect(flags.analyticsEnabled()).toBe(false);
    expect(flags.flagsDeveloperInfo().overrides).toEqual([
      { key: 'feedback.enabled', value: 'false' },
      { key: 'analytics.enabled', value: 'false' }
    ]);
  });

  it('sends the remembered ETag and treats 304 as ok without changing values', async () => {
    backend.state.flags = { 'feedback.enabled': false };
    await flags.refreshFlags();
    restart();
    expect(await flags.refreshFlags()).toBe('ok');
    const reqs = backend.requestsTo('/v1/flags');
    expect(reqs[1].headers['if-none-match']).toBe('"v1"');
    expect(flags.feedbackEnabled()).toBe(false);
  });

  it('holds between-jobs values until the last running job ends', async () => {
    flags.flagsJobStarted();
    flags.flagsJobStarted();
    backend.state.flags = { 'convert.location': 'server' };
    await flags.refreshFlags();
    expect(flags.flagValue('convert.location')).toBe('local');
    flags.flagsJobFinished();
    expect(flags.flagValue('convert.location')).toBe('local');
    flags.flagsJobFinished();
    expect(flags.flagValue('convert.location')).toBe('server');
    expect(flags.convertOnServer()).toBe(true);
    flags.flagsJobFinished();
    expect(flags.flagValue('convert.location')).toBe('server');
  });

  it('replaces every flag at once after the context changed, even across a 304', async () => {
    const storage = client.safeLocalStorage();
    flags.writeFlagsCache(storage, {
      fetched_at: '',
      etag: '"old"',
      config_version: 4,
      schema_version: 1,
      ctx_hash: 'deadbeef',
      flags: { 'analytics.enabled': false, 'search.catalog_backend': 'api' }
    });
    expect(flags.analyticsEnabled()).toBe(false);
    expect(flags.catalogSearchViaApi()).toBe(true);
    backend.state.etag = '"old"';
    expect(await flags.refreshFlags()).toBe('ok');
    expect(cache().ctx_hash).not.toBe('deadbeef');
    expect(flags.analyticsEnabled()).toBe(false);
    backend.state.etag = '"new"';
    backend.state.flags = { 'analytics.enabled': true, 'search.catalog_backend': 'ipc' };
    expect(await flags.refreshFlags()).toBe('ok');
    expect(flags.analyticsEnabled()).toBe(true);
    expect(flags.catalogSearchViaApi()).toBe(false);
    backend.state.flags = { 'analytics.enabled': false };
    await flags.refreshFlags();
    expect(flags.analyticsEnabled()).toBe(true);
  });

  it('keeps the values in force when the backend fails, answers garbage or is down', async () => {
    for (const mode of ['error', 'garbage', 'http']) {
      backend.state.modes['/v1/flags'] = mode;
      expect(await flags.refreshFlags(), mode).toBe('error');
    }
    expect(flags.currentFlags()).toEqual(flags.installSourceFlagDefaults());
    expect(store.has('keyloft.flags.v1')).toBe(false);
  });

  it('without storage starts from defaults every time while live values still apply', async () => {
    vi.stubGlobal('localStorage', undefined);
    backend.state.flags = { 'feedback.enabled': false, 'analytics.enabled': false };
    await flags.refreshFlags();
    expect(flags.feedbackEnabled()).toBe(false);
    restart();
    expect(flags.analyticsEnabled()).toBe(true);
  });

  it('clamps for capabilities: usb MIDI needs the platform too', () => {
    expect(flags.flagValue('midi.usb.enabled')).toBe(true);
    expect(flags.usbMidiEnabled(false)).toBe(false);
    // this build permits the package install, so android keeps in-app updates
    expect(flags.inAppUpdatesEnabled('android')).toBe(true);
    expect(flags.inAppUpdatesEnabled('linux')).toBe(true);
    expect(flags.usbMidiEnabledLive(true)).toBe(true);
  });
});

describe('update mark at start-up', () => {
  const caps = { os: 'linux', arch: 'x86_64' } as never;

  beforeEach(() => update.resetUpdateBadgeForTests());

  it('shows the mark for a newer build of this track, once per page life', async () => {
    const checker = vi.fn(async (o: { currentTrack: string }) => ({
      kind: 'available',
      currentTrack: o.currentTrack,
      localVersion: '0.8.42',
      pending: { track: 'release', version: '0.9.0' }
    }));
    update.setUpdateChecker(checker);
    await update.checkUpdateBadgeAtStartup(caps);
    await update.checkUpdateBadgeAtStartup(caps);
    expect(checker).toHaveBeenCalledTimes(1);
    expect(checker.mock.calls[0][0]).toMatchObject({
      edition: 'standalone',
      platform: 'linux',
      currentTrack: 'release'
    });
    expect(update.updateBadge.visible).toBe(true);
    update.markUpdateInstalled();
    update.applyUpdateCheckToBadge({
      kind: 'available',
      currentTrack: 'release',
      localVersion: '0.8.42',
      pending: { track: 'release', version: '0.9.0' }
    });
    expect(update.updateBadge.visible).toBe(false);
  });

  it('hides the mark when the check fails or the platform has no updates', async () => {
    update.updateBadge.visible = true;
    update.setUpdateChecker(async () => {
      throw new Error('offline');
    });
    await update.checkUpdateBadgeAtStartup(caps);
    expect(update.updateBadge.visible).toBe(false);
    update.resetUpdateBadgeForTests();
    update.updateBadge.visible = true;
    update.setUpdateChecker(vi.fn());
    await update.checkUpdateBadgeAtStartup({ os: 'ios', arch: 'arm64' } as never);
    expect(update.updateBadge.visible).toBe(false);
  });
});
