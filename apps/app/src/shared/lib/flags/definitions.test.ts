import { describe, expect, it } from 'vitest';
import {
  FLAG_KEYS,
  applyPendingBetweenJobs,
  clampFlagsToCapabilities,
  flagDefaultsForInstallSource,
  flagOverrides,
  isValidFlagValue,
  mergeIncomingFlags,
  mergeValidFlags,
  type FlagCapabilities
} from './definitions';

const ALL_CAPS: FlagCapabilities = {
  youtube_local_tools: true,
  local_amt: true,
  apk_install: true,
  usb_midi: true,
  native_audio: true,
  audio_output_select: true,
  os: 'linux'
};

describe('flag definitions', () => {
  it('has twelve flags in their fixed order', () => {
    expect(FLAG_KEYS).toEqual([
      'youtube.enabled',
      'convert.location',
      'convert.youtube_backend',
      'search.catalog_backend',
      'updates.in_app',
      'updates.channel_switch',
      'updates.badge',
      'midi.usb.enabled',
      'midi.ble.enabled',
      'feedback.enabled',
      'feedback.connect_report',
      'analytics.enabled'
    ]);
  });

  it.each([
    ['youtube.enabled', true, true],
    ['youtube.enabled', 'true', false],
    ['convert.location', 'server', true],
    ['convert.location', 'cloud', false],
    ['search.catalog_backend', 'ipc', true],
    ['no.such.flag', true, false]
  ])('validates %s = %j as %s', (key, value, ok) => {
    expect(isValidFlagValue(key, value)).toBe(ok);
  });

  it('gives defaults by install source', () => {
    const site = flagDefaultsForInstallSource({ installSource: 'site' });
    expect(site).toMatchObject({
      'convert.location': 'local',
      'search.catalog_backend': 'ipc',
      'updates.in_app': true,
      'youtube.enabled': true
    });
    expect(flagDefaultsForInstallSource({ installSource: 'dev' })).toEqual(site);
    expect(flagDefaultsForInstallSource({ installSource: 'google_play' })).toMatchObject({
      'youtube.enabled': false,
      'updates.in_app': false,
      'convert.location': 'server',
      'analytics.enabled': true
    });
    expect(flagDefaultsForInstallSource({ installSource: 'web' })).toMatchObject({
      'youtube.enabled': true,
      'updates.in_app': false,
      'search.catalog_backend': 'api'
    });
  });

  it('clamps to the platform in order, the update flags following in-app updates', () => {
    const site = flagDefaultsForInstallSource({ installSource: 'site' });
    expect(clampFlagsToCapabilities(site, ALL_CAPS)).toEqual(site);
    const bare = clampFlagsToCapabilities(site, {
      ...ALL_CAPS,
      local_amt: false,
      youtube_local_tools: false,
      usb_midi: false
    });
    expect(bare).toMatchObject({
      'convert.location': 'server',
      'convert.youtube_backend': 'server',
      'midi.usb.enabled': false
    });
    const android = clampFlagsToCapabilities(site, { ...ALL_CAPS, os: 'android', apk_install: false });
    expect(android).toMatchObject({ 'updates.in_app': false, 'updates.badge': false, 'updates.channel_switch': false });
    const noInApp = clampFlagsToCapabilities({ ...site, 'updates.in_app': false }, ALL_CAPS);
    expect(noInApp['updates.badge']).toBe(false);
    expect(site['updates.badge']).toBe(true);
  });

  it('merges incoming values by apply policy', () => {
    const applied = flagDefaultsForInstallSource({ installSource: 'site' });
    const incoming = {
      ...applied,
      'feedback.enabled': false,
      'convert.location': 'server' as const,
      'analytics.enabled': false
    };
    const idle = mergeIncomingFlags({ applied, incoming, jobActive: false, replaceAll: false });
    expect(idle.applied).toMatchObject({
      'feedback.enabled': false,
      'convert.location': 'server',
      'analytics.enabled': true
    });
    const busy = mergeIncomingFlags({ applied, incoming, jobActive: true, replaceAll: false });
    expect(busy.applied).toMatchObject({
      'feedback.enabled': false,
      'convert.location': 'local',
      'analytics.enabled': true
    });
    expect(busy.pendingBetween['convert.location']).toBe('server');
    expect(applyPendingBetweenJobs(busy.applied, busy.pendingBetween)['convert.location']).toBe('server');
    const all = mergeIncomingFlags({ applied, incoming, jobActive: true, replaceAll: true });
    expect(all.applied).toEqual(incoming);
    expect(all.applied).not.toBe(incoming);
  });

  it('keeps only known keys with valid values over the base', () => {
    const base = flagDefaultsForInstallSource({ installSource: 'site' });
    const merged = mergeValidFlags({ 'youtube.enabled': 'no', 'convert.location': 'server', extra: 1 }, base);
    expect(merged).toEqual({ ...base, 'convert.location': 'server' });
    expect(mergeValidFlags([true], base)).toEqual(base);
    expect(mergeValidFlags(null, {})).toEqual({});
  });

  it('lists overrides against the defaults as texts', () => {
    const site = flagDefaultsForInstallSource({ installSource: 'site' });
    expect(flagOverrides(site, site)).toEqual([]);
    expect(flagOverrides({ ...site, 'youtube.enabled': false, 'convert.location': 'server' }, site)).toEqual([
      { key: 'youtube.enabled', value: 'false' },
      { key: 'convert.location', value: 'server' }
    ]);
  });
});
