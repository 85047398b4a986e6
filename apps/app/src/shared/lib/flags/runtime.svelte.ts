// The flag values in use: first read from the cache, refreshed from the backend, applied by
// each flag's policy, and served through plain and reactive accessors.
import { fetchFlags, flagsContextHash, readOrCreateInstallId, safeLocalStorage } from '../backend';
import { buildDownloadTrack, currentInstallSource, localAmtCapability } from '../platform';
import type { PlatformCapabilities } from '../platform';
import {
  applyPendingBetweenJobs,
  clampFlagsToCapabilities,
  flagCapabilities,
  flagOverrides,
  installSourceFlagDefaults,
  mergeIncomingFlags,
  mergeValidFlags,
  type FlagCapabilities,
  type FlagKey,
  type FlagValues
} from './definitions';
import { readFlagsCache, writeFlagsCache } from './cache';
import { flagsRequestContext } from './request-context';

interface FlagsState {
  initialised: boolean;
  applied: FlagValues | null;
  pending: FlagValues | null;
  etag: string;
  configVersion: number | null;
  fetchedAt: string | null;
  ttlS: number;
  forceReplace: boolean;
  jobs: number;
}

function freshState(): FlagsState {
  return {
    initialised: false,
    applied: null,
    pending: null,
    etag: '',
    configVersion: null,
    fetchedAt: null,
    ttlS: 60,
    forceReplace: false,
    jobs: 0
  };
}

let state = freshState();
const changes = $state({ count: 0 });
let listener: () => void = () => {
  changes.count += 1;
};

/** Reactive: increases on every flags notification. */
export function flagsChangeCounter(): number {
  return changes.count;
}

function notify(): void {
  try {
    listener();
  } catch {
    // a broken listener must not stop the flags
  }
}

function initialise(): void {
  if (state.initialised) return;
  state.initialised = true;
  const defaults = installSourceFlagDefaults();
  const cache = readFlagsCache(safeLocalStorage());
  if (!cache) {
    state.applied = { ...defaults };
    state.pending = { ...defaults };
    return;
  }
  const values = mergeValidFlags(cache.flags, defaults);
  state.applied = values;
  state.pending = { ...values };
  state.etag = cache.etag;
  state.configVersion = cache.config_version;
  state.fetchedAt = cache.fetched_at === '' ? null : cache.fetched_at;
}

export async function refreshFlags(): Promise<'ok' | 'error'> {
  initialise();
  const defaults = installSourceFlagDefaults();
  let ctx;
  try {
    ctx = await flagsRequestContext();
  } catch {
    return 'error';
  }
  const hash = flagsContextHash(ctx.platform, currentInstallSource(), buildDownloadTrack(), ctx.appVersion);
  const storage = safeLocalStorage();
  const cached = readFlagsCache(storage);
  if (cached && cached.ctx_hash !== hash) state.forceReplace = true;

  const result = await fetchFlags(state.etag === '' ? null : state.etag, ctx);
  if (result.kind === 'error') return 'error';
  // eslint-disable-next-line svelte/prefer-svelte-reactivity -- a time stamp, never kept as state
  const now = new Date().toISOString();
  if (result.kind === 'not_modified') {
    state.fetchedAt = now;
    if (cached) {
      writeFlagsCache(storage, { ...cached, fetched_at: now, ctx_hash: hash });
      state.etag = cached.etag;
      state.configVersion = cached.config_version;
    }
    notify();
    return 'ok';
  }
  const base = state.applied ?? defaults;
  const incoming = mergeValidFlags(result.flags, base);
  const merged = mergeIncomingFlags({
    applied: base,
    incoming,
    jobActive: state.jobs > 0,
    replaceAll: state.forceReplace
  });
  state.applied = merged.applied;
  state.pending = merged.pendingBetween;
  state.forceReplace = false;
  state.ttlS = result.ttlS;
  writeFlagsCache(storage, {
    fetched_at: now,
    etag: result.etag,
    config_version: result.configVersion,
    schema_version: 1,
    ctx_hash: hash,
    flags: incoming
  });
  state.etag = result.etag;
  state.configVersion = result.configVersion;
  state.fetchedAt = now;
  notify();
  return 'ok';
}

export function flagsTtlMs(): number {
  return Math.max(1, state.ttlS) * 1000;
}

export function flagsJobStarted(): void {
  state.jobs += 1;
}

export function flagsJobFinished(): void {
  state.jobs = Math.max(0, state.jobs - 1);
  if (state.jobs === 0 && state.initialised && state.applied && state.pending) {
    state.applied = applyPendingBetweenJobs(state.applied, state.pending);
    notify();
  }
}

export function flagsConfigVersion(): number | null {
  initialise();
  return state.configVersion;
}

export function currentFlags(): FlagValues {
  initialise();
  return { ...(state.applied ?? installSourceFlagDefaults()) };
}

export function flagValue<K extends FlagKey>(key: K): FlagValues[K] {
  return currentFlags()[key];
}

export function isFlagOn(key: FlagKey): boolean {
  return flagValue(key) === true;
}

export function effectiveFlags(caps: PlatformCapabilities): FlagValues {
  return clampFlagsToCapabilities(currentFlags(), flagCapabilities(caps));
}

function osOnlyCapabilities(os: string | null | undefined): FlagCapabilities {
  return flagCapabilities({ os } as PlatformCapabilities);
}

function effectiveForOs(key: FlagKey, os: string | null | undefined): boolean {
  return clampFlagsToCapabilities(currentFlags(), osOnlyCapabilities(os))[key] === true;
}

export function convertOnServer(): boolean {
  return !(flagValue('convert.location') === 'local' && localAmtCapability());
}

export function catalogSearchViaApi(): boolean {
  return flagValue('search.catalog_backend') !== 'ipc';
}

export const inAppUpdatesEnabled = (os: string | null | undefined) => effectiveForOs('updates.in_app', os);
export const updateBadgeEnabled = (os: string | null | undefined) => effectiveForOs('updates.badge', os);
export const channelSwitchEnabled = (os: string | null | undefined) => effectiveForOs('updates.channel_switch', os);
export const usbMidiEnabled = (usbCapability: boolean) => isFlagOn('midi.usb.enabled') && usbCapability === true;
export const bleMidiEnabled = () => isFlagOn('midi.ble.enabled');
export const feedbackEnabled = () => isFlagOn('feedback.enabled');
export const connectReportEnabled = () => isFlagOn('feedback.connect_report');
export const analyticsEnabled = () => isFlagOn('analytics.enabled');

export interface FlagsDeveloperInfo {
  installId: string;
  installSource: string;
  configVersion: number | null;
  fetchedAt: string | null;
  overrides: Array<{ key: FlagKey; value: string }>;
}

export function flagsDeveloperInfo(): FlagsDeveloperInfo {
  initialise();
  return {
    installId: readOrCreateInstallId(safeLocalStorage()),
    installSource: currentInstallSource(),
    configVersion: state.configVersion,
    fetchedAt: state.fetchedAt,
    overrides: flagOverrides(currentFlags(), installSourceFlagDefaults())
  };
}

// Reactive twins: reading the counter first makes a view re-evaluate after every notification.
export function flagValueLive<K extends FlagKey>(key: K): FlagValues[K] {
  void changes.count;
  return flagValue(key);
}
export function convertOnServerLive(): boolean {
  void changes.count;
  return convertOnServer();
}
export function inAppUpdatesEnabledLive(os: string | null | undefined): boolean {
  void changes.count;
  return inAppUpdatesEnabled(os);
}
export function updateBadgeEnabledLive(os: string | null | undefined): boolean {
  void changes.count;
  return updateBadgeEnabled(os);
}
export function channelSwitchEnabledLive(os: string | null | undefined): boolean {
  void changes.count;
  return channelSwitchEnabled(os);
}
export function usbMidiEnabledLive(usbCapability: boolean): boolean {
  void changes.count;
  return usbMidiEnabled(usbCapability);
}
export function bleMidiEnabledLive(): boolean {
  void changes.count;
  return bleMidiEnabled();
}
export function feedbackEnabledLive(): boolean {
  void changes.count;
  return feedbackEnabled();
}
export function connectReportEnabledLive(): boolean {
  void changes.count;
  return connectReportEnabled();
}
export function flagsDeveloperInfoLive(): FlagsDeveloperInfo {
  void changes.count;
  return flagsDeveloperInfo();
}

/** Test support: forget everything, as at a fresh page load. */
export function resetFlagsForTests(): void {
  state = freshState();
  changes.count = 0;
  listener = () => {
    changes.count += 1;
  };
}
