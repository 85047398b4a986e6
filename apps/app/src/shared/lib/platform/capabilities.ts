// What the host can do: the native answer inside the shell, built-in defaults elsewhere.
import { isShellRuntime, invokeCommand, type NativePlatformCapabilities } from '../shell';
import { apkInstallCapability, currentInstallSource, localAmtCapability, type InstallSource } from './build-settings';
import { forcedUiPlatform, userAgentText, type UiPlatform } from './ui-platform';

export type HostOs = 'android' | 'ios' | 'linux' | 'windows' | 'macos' | 'unknown';

/** The native answer's fields, with the page's own readings of the platform and the build. */
export interface PlatformCapabilities extends Omit<NativePlatformCapabilities, 'uiPlatform' | 'installSource' | 'os'> {
  uiPlatform: UiPlatform;
  installSource: InstallSource;
  os: HostOs;
}

export const DESKTOP_CAPABILITY_DEFAULTS: Readonly<PlatformCapabilities> = Object.freeze({
  nativeAudio: true,
  usbMidi: true,
  youtubeMidi: true,
  localAmt: true,
  apkInstall: false,
  audioOutputDeviceSelect: true,
  uiPlatform: 'desktop',
  installSource: 'dev',
  os: 'linux',
  arch: 'x86_64'
});

export const MOBILE_CAPABILITY_DEFAULTS: Readonly<PlatformCapabilities> = Object.freeze({
  nativeAudio: false,
  usbMidi: false,
  youtubeMidi: true,
  localAmt: true,
  apkInstall: false,
  audioOutputDeviceSelect: false,
  uiPlatform: 'mobile',
  installSource: 'dev',
  os: 'android',
  arch: 'aarch64'
});

export function userAgentOs(): HostOs {
  const ua = userAgentText();
  if (ua.includes('android')) return 'android';
  if (ua.includes('iphone') || ua.includes('ipad') || ua.includes('ipod')) return 'ios';
  if (ua.includes('mac os') || ua.includes('macintosh')) return 'macos';
  if (ua.includes('windows')) return 'windows';
  return 'linux';
}

export function userAgentArch(): string {
  const ua = userAgentText();
  return ua.includes('aarch64') || ua.includes('arm64') ? 'aarch64' : 'x86_64';
}

const KNOWN_OS: readonly string[] = ['android', 'ios', 'linux', 'windows', 'macos'];

export function normalizeOs(value: unknown): HostOs {
  return typeof value === 'string' && KNOWN_OS.includes(value) ? (value as HostOs) : 'unknown';
}

function fallbackRecord(forced: UiPlatform | null, source: InstallSource): PlatformCapabilities {
  const base = forced === 'mobile' ? MOBILE_CAPABILITY_DEFAULTS : DESKTOP_CAPABILITY_DEFAULTS;
  const os: HostOs = forced === 'mobile' ? 'android' : userAgentOs();
  return {
    ...base,
    os,
    installSource: source,
    localAmt: localAmtCapability(),
    apkInstall: apkInstallCapability(os),
    arch: userAgentArch()
  };
}

/** Reads the native answer field by field; anything malformed takes a safe value. */
export function capabilitiesFromNative(
  answer: unknown,
  forced: UiPlatform | null,
  source: InstallSource
): PlatformCapabilities {
  const a = (answer && typeof answer === 'object' ? answer : {}) as Record<string, unknown>;
  const os = normalizeOs(a.os);
  return {
    nativeAudio: Boolean(a.nativeAudio),
    usbMidi: Boolean(a.usbMidi),
    youtubeMidi: typeof a.youtubeMidi === 'boolean' ? a.youtubeMidi : Boolean(a.nativeAudio),
    localAmt: typeof a.localAmt === 'boolean' ? a.localAmt : localAmtCapability(),
    apkInstall: typeof a.apkInstall === 'boolean' ? a.apkInstall : apkInstallCapability(os),
    audioOutputDeviceSelect: Boolean(a.audioOutputDeviceSelect),
    uiPlatform: forced ?? (a.uiPlatform === 'mobile' ? 'mobile' : 'desktop'),
    installSource: source,
    os,
    arch: typeof a.arch === 'string' && a.arch.trim() !== '' ? a.arch.trim() : 'unknown'
  };
}

let loaded: PlatformCapabilities | null = null;
let pending: Promise<PlatformCapabilities> | null = null;

async function load(): Promise<PlatformCapabilities> {
  const forced = forcedUiPlatform();
  const source = currentInstallSource();
  if (!isShellRuntime()) return fallbackRecord(forced, source);
  try {
    const answer = await invokeCommand<unknown>('platform_capabilities');
    if (answer === null || answer === undefined) return fallbackRecord(forced, source);
    return capabilitiesFromNative(answer, forced, source);
  } catch {
    return fallbackRecord(forced, source);
  }
}

/** Loads the capabilities once per run; concurrent callers share one command call. Never rejects. */
export function loadCapabilities(): Promise<PlatformCapabilities> {
  if (loaded) return Promise.resolve(loaded);
  if (!pending) {
    pending = load()
      .catch(() => fallbackRecord(forcedUiPlatform(), currentInstallSource()))
      .then((record) => {
        loaded = record;
        return record;
      });
  }
  return pending;
}

/** The loaded record, or the desktop defaults with this build's values until the load ends. */
export function capabilities(): PlatformCapabilities {
  if (loaded) return { ...loaded };
  return {
    ...DESKTOP_CAPABILITY_DEFAULTS,
    installSource: currentInstallSource(),
    localAmt: localAmtCapability()
  };
}
