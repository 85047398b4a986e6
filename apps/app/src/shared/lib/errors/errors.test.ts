import { describe, expect, it } from 'vitest';
import {
  canInstallUpdate,
  errorText,
  libraryErrorCode,
  searchErrorCode,
  trackOptionLabel,
  updateCheckErrorCode,
  updateCheckErrorText,
  updateHandoffText,
  updateInstallErrorCode,
  updateInstallErrorText,
  updateProgressText,
  updateStatusText,
  versionRelation
} from './index';

const t = (key: string, params?: Record<string, string | number>) => (params ? `${key}${JSON.stringify(params)}` : key);

describe('classifying native error texts', () => {
  it.each([
    ['Internet Archive request timed out', 'network'],
    ['BitMidi is temporarily unavailable', 'upstream'],
    ['Internet Archive HTTP 503', 'upstream'],
    ['Enter a search query', 'bad_request'],
    ['', 'search:ipc'],
    ['metadata error: invalid json', 'upstream'],
    ['something odd', 'search:ipc']
  ])('search failure %j is %s', (text, code) => {
    expect(searchErrorCode(new Error(text))).toBe(code);
  });

  it.each([
    ['Saved MIDI not found', 'song:missing'],
    ['Saved MIDI read failed: EACCES', 'library:io'],
    ['Missing library item id', 'bad_request'],
    ['Archive metadata HTTP 500', 'http_error'],
    ['Invalid MIDI base64: bad char', 'song:not_midi'],
    ['Archive metadata error: reset', 'network'],
    ['Archive metadata error: invalid json', 'upstream'],
    ['', 'song:open'],
    ['disk is weird', 'song:open']
  ])('library failure %j is %s', (text, code) => {
    expect(libraryErrorCode(text, 'song:open')).toBe(code);
  });

  it('takes the text of strings and error objects only', () => {
    expect(errorText('  x ')).toBe('x');
    expect(errorText(new Error(' y '))).toBe('y');
    expect(errorText({ message: 'z' })).toBe('z');
    expect(errorText(42)).toBe('');
  });
});

describe('update reasons', () => {
  it.each([
    ['noLeaf', null, 'update:install'],
    ['cancelled', 'update:check', null],
    ['network', 'network', 'network'],
    ['parse', 'update:parse', 'update:install'],
    ['unknown', 'update:version', 'update:install'],
    ['hash', 'update:check', 'update:hash'],
    ['unsupported', 'update:check', 'update:unsupported'],
    ['error', 'update:check', 'update:install'],
    [null, 'update:check', 'update:install']
  ])('%s → check %s, install %s', (reason, check, install) => {
    expect(updateCheckErrorCode(reason)).toBe(check);
    expect(updateInstallErrorCode(reason)).toBe(install);
  });

  it('relates versions and allows install only for a ready newer pending build', () => {
    expect(versionRelation('…', '0.9.0')).toBe('unknown');
    expect(versionRelation('0.8.42', '')).toBe('unknown');
    expect(versionRelation('0.8.42', '0.9.0')).toBe('newer');
    expect(versionRelation('v1.0.0', '0.9.9')).toBe('older');
    expect(versionRelation('0.8.42', '0.8.42-beta')).toBe('equal');
    expect(versionRelation('0.8', '0.9.0')).toBe('unknown');
    const ready = { load: 'ready' as const, relation: 'newer' as const, hasPending: true, building: false, installBusy: false };
    expect(canInstallUpdate(ready)).toBe(true);
    expect(canInstallUpdate({ ...ready, installBusy: true })).toBe(false);
    expect(canInstallUpdate({ ...ready, relation: 'equal' })).toBe(false);
  });

  it('picks the status, error, progress and hand-off texts', () => {
    const base = { load: 'ready' as const, errorReason: null, relation: 'newer' as const, building: false, hasLeaf: true, remoteVersion: '0.9.0' };
    expect(updateStatusText(t, { ...base, load: 'loading' })).toBeNull();
    expect(updateStatusText(t, { ...base, load: 'error', errorReason: 'network' })).toBe('settings.about.updates.checkNetworkError');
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
