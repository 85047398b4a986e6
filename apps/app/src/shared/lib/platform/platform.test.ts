import { afterEach, describe, expect, it, vi } from 'vitest';

type Env = Record<string, string>;

/** Loads the platform module afresh with the given build environment and browser globals. */
/** The module as loaded afresh, with the files behind its index. */
async function platformFiles() {
  return {
    ...(await import('./index')),
    ...(await import('./build-settings')),
    ...(await import('./capabilities')),
    ...(await import('./ui-platform'))
  };
}

async function loadPlatform(env: Env = {}, globals: { ua?: string; search?: string; shell?: unknown } = {}) {
  vi.resetModules();
  vi.unstubAllEnvs();
  vi.unstubAllGlobals();
  for (const [k, v] of Object.entries(env)) vi.stubEnv(`VITE_${k}`, v);
  if (globals.ua !== undefined) vi.stubGlobal('navigator', { userAgent: globals.ua });
  if (globals.search !== undefined || globals.shell !== undefined) {
    const attrs: Record<string, string> = {};
    vi.stubGlobal('document', {
      documentElement: { setAttribute: (k: string, v: string) => (attrs[k] = v) }
    });
    vi.stubGlobal('window', {
      location: { search: globals.search ?? '' },
      ...(globals.shell ? { __KEYLOFT_INTERNALS__: globals.shell } : {})
    });
    const mod = await platformFiles();
    return { mod, attrs };
  }
  return { mod: await platformFiles(), attrs: {} as Record<string, string> };
}

function fakeShell(answer: () => unknown) {
  const invoke = vi.fn(async () => answer());
  return { invoke, transformCallback: () => 1 };
}

const NATIVE_ANSWER = {
  nativeAudio: true,
  usbMidi: true,
  youtubeMidi: true,
  localAmt: true,
  apkInstall: false,
  audioOutputDeviceSelect: true,
  uiPlatform: 'desktop',
  installSource: 'google_play',
  os: 'linux',
  arch: 'x86_64'
};

afterEach(() => {
  vi.unstubAllEnvs();
  vi.unstubAllGlobals();
});

describe('build settings', () => {
  it("has this build's defaults", async () => {
    const { mod } = await loadPlatform();
    expect(mod.currentInstallSource()).toBe('site');
    expect(mod.buildSetting('DOWNLOAD_TRACK')).toBe('release');
    expect(mod.buildSetting('DOWNLOADS_URL')).toBeUndefined();
    expect(mod.buildSetting('FORCE_UI')).toBeUndefined();
    expect(mod.localAmtCapability()).toBe(true);
  });

  it.each([
    ['  SITE ', 'site'],
    ['Google_Play', 'google_play'],
    ['appstore', 'dev'],
    ['', 'dev']
  ])('reads INSTALL_SOURCE %j as %s', async (raw, expected) => {
    const { mod } = await loadPlatform({ INSTALL_SOURCE: raw });
    expect(mod.currentInstallSource()).toBe(expected);
  });

  it('reads build flags by word, anything else as the fallback', async () => {
    const cases: Array<[string, boolean, boolean]> = [
      [' TRUE ', false, true],
      ['1', false, true],
      ['False', true, false],
      ['0', true, false],
      ['yes', true, true],
      ['yes', false, false]
    ];
    for (const [raw, fallback, expected] of cases) {
      const { mod } = await loadPlatform({ CAP_APK_INSTALL: raw });
      expect(mod.buildFlag('CAP_APK_INSTALL', fallback), raw).toBe(expected);
    }
  });

  it('allows the package install only on android, and local transcription by install source', async () => {
    let { mod } = await loadPlatform({ CAP_APK_INSTALL: 'maybe', INSTALL_SOURCE: 'site' });
    expect(mod.apkInstallCapability('android')).toBe(true);
    expect(mod.apkInstallCapability('linux')).toBe(false);
    ({ mod } = await loadPlatform({ CAP_APK_INSTALL: 'maybe', INSTALL_SOURCE: 'web' }));
    expect(mod.apkInstallCapability('android')).toBe(false);
    ({ mod } = await loadPlatform({ CAP_LOCAL_AMT: '', INSTALL_SOURCE: 'google_play' }));
    expect(mod.localAmtCapability()).toBe(false);
  });
});

describe('UI form', () => {
  it('takes ?ui= over FORCE_UI, then android, then the fallback', async () => {
    let { mod, attrs } = await loadPlatform({ FORCE_UI: 'desktop' }, { search: '?ui=mobile' });
    expect(mod.forcedUiPlatform()).toBe('mobile');
    expect(attrs['data-ui-platform']).toBe('mobile');
    ({ mod } = await loadPlatform({ FORCE_UI: 'mobile' }, { search: '?ui=tablet' }));
    expect(mod.resolveUiPlatform('desktop')).toBe('mobile');
    ({ mod } = await loadPlatform({}, { search: '', ua: 'Mozilla/5.0 (Linux; Android 14)' }));
    expect(mod.forcedUiPlatform()).toBeNull();
    expect(mod.resolveUiPlatform('desktop')).toBe('mobile');
    ({ mod } = await loadPlatform({ TARGET_PLATFORM: ' Android ' }, { search: '', ua: 'X11; Linux' }));
    expect(mod.resolveUiPlatform()).toBe('mobile');
    ({ mod } = await loadPlatform({}, { search: '', ua: 'X11; Linux' }));
    expect(mod.resolveUiPlatform('mobile')).toBe('mobile');
    expect(mod.resolveUiPlatform()).toBe('desktop');
  });

  it('notifies listeners at once and on every set, even when unchanged', async () => {
    const { mod, attrs } = await loadPlatform({}, { search: '' });
    const seen: string[] = [];
    const off = mod.onUiPlatformChange((f) => seen.push(f));
    mod.setUiPlatform('desktop');
    mod.setUiPlatform('mobile');
    off();
    mod.setUiPlatform('desktop');
    expect(seen).toEqual(['desktop', 'desktop', 'mobile']);
    expect(attrs['data-ui-platform']).toBe('desktop');
  });
});

describe('capabilities', () => {
  it('outside the shell on an Android browser: desktop defaults with android os', async () => {
    const { mod } = await loadPlatform({ CAP_APK_INSTALL: '1' }, { ua: 'Mozilla/5.0 (Linux; Android 14; arm64)' });
    const caps = await mod.loadCapabilities();
    expect(caps).toEqual({
      ...mod.DESKTOP_CAPABILITY_DEFAULTS,
      os: 'android',
      arch: 'aarch64',
      apkInstall: true,
      installSource: 'site'
    });
  });

  it('outside the shell with ?ui=mobile: the mobile defaults whatever the user agent', async () => {
    const { mod } = await loadPlatform({}, { search: '?ui=mobile', ua: 'Windows NT 10.0; Win64; x64' });
    const caps = await mod.loadCapabilities();
    expect(caps).toMatchObject({ uiPlatform: 'mobile', os: 'android', nativeAudio: false, usbMidi: false });
    expect(caps.arch).toBe('x86_64');
  });

  it("inside the shell: the native answer with the build's install source, loaded once", async () => {
    const shell = fakeShell(() => NATIVE_ANSWER);
    const { mod } = await loadPlatform({}, { search: '', shell });
    expect(mod.capabilities()).toMatchObject({ installSource: 'site', uiPlatform: 'desktop' });
    const [a, b] = await Promise.all([mod.loadCapabilities(), mod.loadCapabilities()]);
    expect(a).toBe(b);
    expect(a).toEqual({ ...NATIVE_ANSWER, installSource: 'site' });
    await mod.loadCapabilities();
    expect(shell.invoke).toHaveBeenCalledTimes(1);
    expect(shell.invoke).toHaveBeenCalledWith('platform_capabilities', {});
    expect(mod.capabilities()).toEqual(a);
  });

  it('validates a malformed native answer field by field', async () => {
    const { mod } = await loadPlatform({ INSTALL_SOURCE: 'site' });
    expect(
      mod.capabilitiesFromNative({ nativeAudio: false, os: 'haiku', arch: '  ', uiPlatform: 'tv' }, null, 'site')
    ).toEqual({
      nativeAudio: false,
      usbMidi: false,
      youtubeMidi: false,
      localAmt: true,
      apkInstall: false,
      audioOutputDeviceSelect: false,
      uiPlatform: 'desktop',
      installSource: 'site',
      os: 'unknown',
      arch: 'unknown'
    });
    expect(mod.capabilitiesFromNative('yes', 'mobile', 'site')).toMatchObject({
      nativeAudio: false,
      uiPlatform: 'mobile',
      os: 'unknown'
    });
    expect(mod.capabilitiesFromNative({ nativeAudio: 1, arch: ' arm64 ' }, null, 'dev')).toMatchObject({
      nativeAudio: true,
      youtubeMidi: true,
      arch: 'arm64'
    });
  });

  it.each([
    [
      'a failed command',
      () => {
        throw 'Command platform_capabilities not allowed by ACL';
      }
    ],
    ['a null answer', () => null]
  ])('falls back after %s', async (_name, answer) => {
    const { mod } = await loadPlatform({}, { search: '', shell: fakeShell(answer), ua: 'X11; Linux x86_64' });
    const caps = await mod.loadCapabilities();
    expect(caps).toEqual({ ...mod.DESKTOP_CAPABILITY_DEFAULTS, installSource: 'site' });
  });

  it('before the load the snapshot is the desktop defaults even with a forced mobile form', async () => {
    const { mod } = await loadPlatform({}, { search: '?ui=mobile' });
    expect(mod.capabilities()).toEqual({ ...mod.DESKTOP_CAPABILITY_DEFAULTS, installSource: 'site' });
  });
});
