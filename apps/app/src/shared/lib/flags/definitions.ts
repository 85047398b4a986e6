// The remotely controlled switches: what is fixed about them at build time.
import { apkInstallCapability, currentInstallSource, localAmtCapability } from '../platform';
import type { PlatformCapabilities } from '../platform';

export type ApplyPolicy = 'live' | 'between_jobs' | 'next_start';

export interface FlagDefinition {
  type: 'bool' | 'enum';
  values?: readonly string[];
  default: boolean | string;
  apply: ApplyPolicy;
  description: string;
  policy_lock?: { install_source: string; forbid: boolean };
}

export const FLAG_DEFINITIONS = {
  'youtube.enabled': {
    type: 'bool',
    default: false,
    apply: 'live',
    description: 'YouTube search and convert. Hidden when the build has no YouTube capability.',
    policy_lock: { install_source: 'google_play', forbid: true }
  },
  'convert.location': {
    type: 'enum',
    values: ['local', 'server'],
    default: 'server',
    apply: 'between_jobs',
    description: 'Where device-audio and YouTube transcription run. local requires cap.local_amt.'
  },
  'convert.youtube_backend': {
    type: 'enum',
    values: ['local', 'server'],
    default: 'server',
    apply: 'between_jobs',
    description: 'YouTube audio fetch. local requires cap.youtube_local_tools.'
  },
  'search.catalog_backend': {
    type: 'enum',
    values: ['ipc', 'api'],
    default: 'api',
    apply: 'next_start',
    description: 'BitMidi and Internet Archive search: ipc uses the native commands, api the backend /v1/search.'
  },
  'updates.in_app': {
    type: 'bool',
    default: false,
    apply: 'live',
    description: 'In-app update check, download and install of side-loaded builds.',
    policy_lock: { install_source: 'google_play', forbid: true }
  },
  'updates.channel_switch': {
    type: 'bool',
    default: false,
    apply: 'live',
    description: 'Latest and Nightly choice in About. Off when in-app updates are off.'
  },
  'updates.badge': {
    type: 'bool',
    default: false,
    apply: 'live',
    description: 'Blue update mark. Shown only when updates.in_app is also on.'
  },
  'midi.usb.enabled': {
    type: 'bool',
    default: true,
    apply: 'next_start',
    description: 'USB MIDI kill switch. Effective only where cap.usb_midi is true (desktop).'
  },
  'midi.ble.enabled': {
    type: 'bool',
    default: true,
    apply: 'next_start',
    description: 'Bluetooth MIDI kill switch. Applied on the next connection.'
  },
  'feedback.enabled': {
    type: 'bool',
    default: true,
    apply: 'live',
    description: 'Feedback form kill switch.'
  },
  'feedback.connect_report': {
    type: 'bool',
    default: true,
    apply: 'live',
    description: 'Report-a-problem button on Connect.'
  },
  'analytics.enabled': {
    type: 'bool',
    default: true,
    apply: 'next_start',
    description: 'Client /v1/events kill switch. Applied on the next cold start.'
  }
} as const satisfies Record<string, FlagDefinition>;

export type FlagKey = keyof typeof FLAG_DEFINITIONS;
export const FLAG_KEYS = Object.keys(FLAG_DEFINITIONS) as FlagKey[];

export interface FlagValues {
  'youtube.enabled': boolean;
  'convert.location': 'local' | 'server';
  'convert.youtube_backend': 'local' | 'server';
  'search.catalog_backend': 'ipc' | 'api';
  'updates.in_app': boolean;
  'updates.channel_switch': boolean;
  'updates.badge': boolean;
  'midi.usb.enabled': boolean;
  'midi.ble.enabled': boolean;
  'feedback.enabled': boolean;
  'feedback.connect_report': boolean;
  'analytics.enabled': boolean;
}

export interface FlagCapabilities {
  youtube_local_tools: boolean;
  local_amt: boolean;
  apk_install: boolean;
  usb_midi: boolean;
  native_audio: boolean;
  audio_output_select: boolean;
  os?: string;
}

export function isFlagKey(key: unknown): key is FlagKey {
  return typeof key === 'string' && Object.prototype.hasOwnProperty.call(FLAG_DEFINITIONS, key);
}

export function flagDefinition(key: FlagKey): FlagDefinition {
  return FLAG_DEFINITIONS[key];
}

export function isValidFlagValue(key: string, value: unknown): boolean {
  if (!isFlagKey(key)) return false;
  const def: FlagDefinition = FLAG_DEFINITIONS[key];
  if (def.type === 'bool') return typeof value === 'boolean';
  return typeof value === 'string' && (def.values ?? []).includes(value);
}

export function defaultFlagValues(): FlagValues {
  const out: Record<string, unknown> = {};
  for (const key of FLAG_KEYS) out[key] = FLAG_DEFINITIONS[key].default;
  return out as unknown as FlagValues;
}

export function flagDefaultsForInstallSource({ installSource }: { installSource: string }): FlagValues {
  const values = defaultFlagValues();
  if (installSource === 'site' || installSource === 'dev') {
    values['youtube.enabled'] = true;
    values['convert.location'] = 'local';
    values['convert.youtube_backend'] = 'local';
    values['search.catalog_backend'] = 'ipc';
    values['updates.in_app'] = true;
    values['updates.channel_switch'] = true;
    values['updates.badge'] = true;
  } else if (installSource === 'web') {
    values['youtube.enabled'] = true;
  }
  return values;
}

export function installSourceFlagDefaults(): FlagValues {
  return flagDefaultsForInstallSource({ installSource: currentInstallSource() });
}

export function flagCapabilities(caps: PlatformCapabilities): FlagCapabilities {
  return {
    youtube_local_tools: caps.youtubeMidi === true,
    local_amt: localAmtCapability(),
    apk_install: apkInstallCapability(caps.os),
    usb_midi: caps.usbMidi === true,
    native_audio: caps.nativeAudio === true,
    audio_output_select: caps.audioOutputDeviceSelect === true,
    ...(caps.os ? { os: caps.os } : {})
  };
}

/** Switches off what the platform cannot do; works on a copy. */
export function clampFlagsToCapabilities(values: FlagValues, caps: FlagCapabilities): FlagValues {
  const out = { ...values };
  if (out['convert.location'] === 'local' && caps.local_amt !== true) out['convert.location'] = 'server';
  if (out['convert.youtube_backend'] === 'local' && caps.youtube_local_tools !== true) {
    out['convert.youtube_backend'] = 'server';
  }
  if (out['midi.usb.enabled'] === true && caps.usb_midi !== true) out['midi.usb.enabled'] = false;
  if (out['updates.in_app'] === true && caps.os === 'android' && caps.apk_install !== true) {
    out['updates.in_app'] = false;
  }
  if (out['updates.badge'] === true && out['updates.in_app'] !== true) out['updates.badge'] = false;
  if (out['updates.channel_switch'] === true && out['updates.in_app'] !== true) {
    out['updates.channel_switch'] = false;
  }
  return out;
}

export function mergeIncomingFlags({
  applied,
  incoming,
  jobActive,
  replaceAll
}: {
  applied: FlagValues;
  incoming: FlagValues;
  jobActive: boolean;
  replaceAll: boolean;
}): { applied: FlagValues; pendingBetween: FlagValues } {
  if (replaceAll) return { applied: { ...incoming }, pendingBetween: { ...incoming } };
  const nextApplied: Record<string, unknown> = { ...applied };
  const pending: Record<string, unknown> = { ...applied };
  for (const key of FLAG_KEYS) {
    const policy = FLAG_DEFINITIONS[key].apply as ApplyPolicy;
    if (policy === 'live') nextApplied[key] = incoming[key];
    else if (policy === 'between_jobs') {
      if (!jobActive) nextApplied[key] = incoming[key];
      pending[key] = incoming[key];
    }
  }
  return { applied: nextApplied as unknown as FlagValues, pendingBetween: pending as unknown as FlagValues };
}

export function applyPendingBetweenJobs(applied: FlagValues, pending: FlagValues): FlagValues {
  const out: Record<string, unknown> = { ...applied };
  for (const key of FLAG_KEYS) {
    if (FLAG_DEFINITIONS[key].apply === 'between_jobs') out[key] = pending[key];
  }
  return out as unknown as FlagValues;
}

export function flagOverrides(current: FlagValues, defaults: FlagValues): Array<{ key: FlagKey; value: string }> {
  const out: Array<{ key: FlagKey; value: string }> = [];
  for (const key of FLAG_KEYS) {
    if (current[key] !== defaults[key]) out.push({ key, value: String(current[key]) });
  }
  return out;
}

/** Keeps the known keys of raw whose values are valid, over a copy of base. */
export function mergeValidFlags<T extends Partial<FlagValues>>(raw: unknown, base: T): T {
  const out: Record<string, unknown> = { ...base };
  if (raw && typeof raw === 'object' && !Array.isArray(raw)) {
    for (const key of FLAG_KEYS) {
      if (Object.prototype.hasOwnProperty.call(raw, key)) {
        const value = (raw as Record<string, unknown>)[key];
        if (isValidFlagValue(key, value)) out[key] = value;
      }
    }
  }
  return out as unknown as T;
}
