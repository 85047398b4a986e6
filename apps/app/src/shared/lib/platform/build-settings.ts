// Build settings: texts fixed when the pages are built. Every page module reads them through
// this file only. A build overrides a value with the environment variable VITE_<NAME> at build
// time; an empty variable counts as set-but-empty.

import { PRODUCTION_API_BASE } from '@keyloft/api-client';

export { PRODUCTION_API_BASE, STAGING_API_BASE } from '@keyloft/api-client';

/** Values of this build when the build environment does not set them. */
const BUILD_DEFAULTS: Readonly<Record<string, string>> = {
  API_BASE: PRODUCTION_API_BASE,
  CAP_APK_INSTALL: '1',
  CAP_LOCAL_AMT: '1',
  CAP_YOUTUBE_TOOLS: '1',
  DOWNLOAD_TRACK: 'release',
  INSTALL_SOURCE: 'site',
  TARGET_PLATFORM: 'linux'
};

export const BUILD_SETTING_NAMES = [
  'API_BASE',
  'CAP_APK_INSTALL',
  'CAP_LOCAL_AMT',
  'CAP_YOUTUBE_TOOLS',
  'DOWNLOAD_TRACK',
  'INSTALL_SOURCE',
  'DOWNLOADS_URL',
  'FORCE_UI',
  'TARGET_PLATFORM'
] as const;

export type BuildSettingName = (typeof BUILD_SETTING_NAMES)[number];

/** The record from an environment object; names missing from both it and the defaults are absent. */
export function buildSettingsFrom(env: Record<string, unknown>): Readonly<Record<string, unknown>> {
  const out: Record<string, unknown> = {
    MODE: typeof env.MODE === 'string' ? env.MODE : 'production',
    TARGET_ARCH: 'x86_64',
    TARGET_FAMILY: 'unix',
    TARGET_TRIPLE: 'x86_64-unknown-linux-gnu'
  };
  for (const name of BUILD_SETTING_NAMES) {
    const value = env[`VITE_${name}`];
    if (value !== undefined) out[name] = value;
    else if (name in BUILD_DEFAULTS) out[name] = BUILD_DEFAULTS[name];
  }
  return Object.freeze(out);
}

// Each key is spelled out so that the build replaces it statically.
const BAKED = buildSettingsFrom({
  MODE: import.meta.env.MODE,
  VITE_API_BASE: import.meta.env.VITE_API_BASE,
  VITE_CAP_APK_INSTALL: import.meta.env.VITE_CAP_APK_INSTALL,
  VITE_CAP_LOCAL_AMT: import.meta.env.VITE_CAP_LOCAL_AMT,
  VITE_CAP_YOUTUBE_TOOLS: import.meta.env.VITE_CAP_YOUTUBE_TOOLS,
  VITE_DOWNLOAD_TRACK: import.meta.env.VITE_DOWNLOAD_TRACK,
  VITE_INSTALL_SOURCE: import.meta.env.VITE_INSTALL_SOURCE,
  VITE_DOWNLOADS_URL: import.meta.env.VITE_DOWNLOADS_URL,
  VITE_FORCE_UI: import.meta.env.VITE_FORCE_UI,
  VITE_TARGET_PLATFORM: import.meta.env.VITE_TARGET_PLATFORM
});

/** The setting's value when it is a text, else undefined. */
export function buildSetting(name: string): string | undefined {
  const value = BAKED[name];
  return typeof value === 'string' ? value : undefined;
}

export const INSTALL_SOURCES = [
  'google_play',
  'site',
  'web',
  'dev',
  'rustore',
  'ms_store',
  'mac_app_store',
  'flathub'
] as const;

export type InstallSource = (typeof INSTALL_SOURCES)[number];

export function currentInstallSource(): InstallSource {
  const raw = buildSetting('INSTALL_SOURCE')?.trim().toLowerCase();
  return raw && (INSTALL_SOURCES as readonly string[]).includes(raw) ? (raw as InstallSource) : 'dev';
}

export function buildFlag(name: string, fallback: boolean): boolean {
  const raw = buildSetting(name)?.trim().toLowerCase();
  if (raw === '0' || raw === 'false') return false;
  if (raw === '1' || raw === 'true') return true;
  return fallback;
}

export function localAmtCapability(): boolean {
  return buildFlag('CAP_LOCAL_AMT', currentInstallSource() !== 'google_play');
}

export function apkInstallCapability(os: string | undefined | null): boolean {
  if (os !== 'android') return false;
  return buildFlag('CAP_APK_INSTALL', currentInstallSource() === 'site');
}
