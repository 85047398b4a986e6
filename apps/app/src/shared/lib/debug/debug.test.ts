import { afterEach, describe, expect, it, vi } from 'vitest';
import { apiBase, API_SERVER_BASES, buildApiBase } from '@keyloft/api-client';
import { applyDeveloperSettings, debugLog, errorDetail, isDebugLogging, redactSecrets, withErrorDetail } from './log';

afterEach(() => {
  applyDeveloperSettings({ debug: false });
  vi.restoreAllMocks();
});

describe('developer switch', () => {
  it('turns on only for the boolean true and selects the backend only when unlocked', () => {
    applyDeveloperSettings({ debug: 'true', unlocked: false, apiServer: 'stg' });
    expect(isDebugLogging()).toBe(false);
    expect(apiBase()).toBe(buildApiBase());
    applyDeveloperSettings({ debug: true, unlocked: true, apiServer: 'stg' });
    expect(isDebugLogging()).toBe(true);
    expect(apiBase()).toBe(API_SERVER_BASES.stg);
    applyDeveloperSettings(null);
    expect(apiBase()).toBe(buildApiBase());
  });

  it('logs tagged entries only while on, passing objects through', () => {
    const log = vi.spyOn(console, 'log').mockImplementation(() => {});
    const obj = { a: 1 };
    debugLog('search-catalog', 'quiet');
    expect(withErrorDetail('Could not search', { status: 502, code: 'upstream' })).toBe('Could not search');
    expect(log).not.toHaveBeenCalled();
    applyDeveloperSettings({ debug: true });
    debugLog('search-catalog', 'failed', obj);
    expect(log).toHaveBeenCalledWith('[kloft:search-catalog]', 'failed', obj);
  });
});

describe('error details', () => {
  it.each([
    [{ status: 502, code: ' upstream ', message: 'Bad gateway' }, 'HTTP 502 · upstream · Bad gateway'],
    [{ status: 0 }, 'HTTP 0'],
    [{}, null],
    [new Error('  boom  '), 'boom'],
    ['', null],
    ['  ', null],
    [42, null],
    [undefined, null],
    ['token=abc', 'token=***']
  ])('%j gives %j', (error, detail) => {
    expect(errorDetail(error)).toBe(detail);
  });

  it('cuts a long detail to 240 characters after masking', () => {
    const d = errorDetail('Bearer ' + 'x'.repeat(300) + ' ' + 'y'.repeat(300))!;
    expect(d.startsWith('Bearer *** yyy')).toBe(true);
    expect(d).toHaveLength(240);
  });

  it.each([
    ['Authorization: Bearer s3cr3t', 'Authorization: *** ***'],
    ['url?API-KEY: abc&x', 'url?api_key=***'],
    ['access_token=xyz rest', 'access_token=*** rest'],
    ['token= ', 'token= '],
    ['tokens=abc', 'tokens=abc'],
    ['bearer   abc def', 'Bearer *** def']
  ])('masks %j as %j', (raw, masked) => {
    expect(redactSecrets(raw)).toBe(masked);
  });

  it('appends the detail once, in parentheses, while on', () => {
    vi.spyOn(console, 'log').mockImplementation(() => {});
    applyDeveloperSettings({ debug: true });
    const err = { status: 500, code: 'internal' };
    const once = withErrorDetail('Could not save', err);
    expect(once).toBe('Could not save (HTTP 500 · internal)');
    expect(withErrorDetail(once, err)).toBe(once);
    expect(withErrorDetail('Could not save', null)).toBe('Could not save');
  });
});
