import { describe, expect, it } from 'vitest';
import {
  canInstallUpdate,
  trackOptionLabel,
  updateCheckErrorText,
  updateHandoffText,
  updateInstallErrorText,
  updateProgressText,
  updateStatusText,
  versionRelation
} from './index';

const t = (key: string, params?: Record<string, string | number>) => (params ? `${key}${JSON.stringify(params)}` : key);

describe('update status texts', () => {
  it('relates versions and allows install only for a ready newer pending build', () => {
    expect(versionRelation('…', '0.9.0')).toBe('unknown');
    expect(versionRelation('0.8.42', '')).toBe('unknown');
    expect(versionRelation('0.8.42', '0.9.0')).toBe('newer');
    expect(versionRelation('v1.0.0', '0.9.9')).toBe('older');
    expect(versionRelation('0.8.42', '0.8.42-beta')).toBe('equal');
    expect(versionRelation('0.8', '0.9.0')).toBe('unknown');
    const ready = {
      load: 'ready' as const,
      relation: 'newer' as const,
      hasPending: true,
      building: false,
      installBusy: false
    };
    expect(canInstallUpdate(ready)).toBe(true);
    expect(canInstallUpdate({ ...ready, installBusy: true })).toBe(false);
    expect(canInstallUpdate({ ...ready, relation: 'equal' })).toBe(false);
  });

  it('picks the status, error, progress and hand-off texts', () => {
    const base = {
      load: 'ready' as const,
      errorReason: null,
      relation: 'newer' as const,
      building: false,
      hasLeaf: true,
      remoteVersion: '0.9.0'
    };
    expect(updateStatusText(t, { ...base, load: 'loading' })).toBeNull();
    expect(updateStatusText(t, { ...base, load: 'error', errorReason: 'network' })).toBe(
      'settings.about.updates.checkNetworkError'
    );
    expect(updateStatusText(t, { ...base, load: 'error' })).toBe('settings.about.updates.error');
    expect(updateStatusText(t, { ...base, building: true })).toBe('settings.about.updates.building');
    expect(updateStatusText(t, { ...base, hasLeaf: false })).toBe('settings.about.updates.noBuild');
    expect(updateStatusText(t, base)).toBe('settings.about.updates.available{"version":"0.9.0"}');
    expect(updateStatusText(t, { ...base, remoteVersion: null })).toBe('settings.about.updates.checkUnknownVersion');
    expect(updateCheckErrorText(t, { reason: 'whatever' })).toBe('settings.about.updates.error');
    expect(updateInstallErrorText(t, { reason: 'downgrade' })).toBe('settings.about.updates.downgradeError');
    expect(updateInstallErrorText(t, { reason: 'error' })).toBe('settings.about.updates.installError');
    expect(updateProgressText(t, { fraction: 0.996 })).toBe('settings.about.updates.progress{"percent":100}');
    expect(updateProgressText(t, { fraction: 0 })).toBe('settings.about.updates.progress{"percent":0}');
    expect(updateProgressText(t, null)).toBe('settings.about.updates.downloading');
    expect(updateHandoffText(t, 'linux')).toBe('settings.about.updates.openOpened');
    expect(updateHandoffText(t, 'android')).toBe('settings.about.updates.installOpened');
    expect(updateHandoffText(t, null)).toBe('settings.about.updates.installOpened');
    expect(trackOptionLabel('Nightly', ' 0.9.1 ')).toBe('Nightly (0.9.1)');
    expect(trackOptionLabel('Nightly', '  ')).toBe('Nightly');
  });
});
