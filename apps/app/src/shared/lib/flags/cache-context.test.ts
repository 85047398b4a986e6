// The flags' side of the app that the backend client leaves to it: the local cache record and
// the request context gathered from the shell.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { INSTALL_ID_PATTERN } from '@keyloft/api-client';
import { memoryStorage } from '@keyloft/api-client/test-support';

type FlagsFiles = typeof import('./index') & typeof import('./cache') & typeof import('./request-context');

async function loadFlags(): Promise<FlagsFiles> {
  vi.resetModules();
  return { ...(await import('./index')), ...(await import('./cache')), ...(await import('./request-context')) };
}

describe('cache record', () => {
  it('reads and writes the cache record, rejecting broken ones', async () => {
    const c = await loadFlags();
    const s = memoryStorage();
    const good = {
      fetched_at: '2026-01-01T00:00:00.000Z',
      etag: '"v1"',
      config_version: 3,
      schema_version: 1 as const,
      ctx_hash: 'abcd0123',
      flags: { 'youtube.enabled': false }
    };
    c.writeFlagsCache(s, good);
    expect(Object.keys(JSON.parse(s.data.get('keyloft.flags.v1')!))).toEqual([
      'fetched_at',
      'etag',
      'config_version',
      'schema_version',
      'ctx_hash',
      'flags'
    ]);
    expect(c.readFlagsCache(s)).toEqual(good);
    const cases: Array<[string, unknown]> = [
      ['fractional version', { ...good, config_version: 2.5 }],
      ['negative version', { ...good, config_version: -1 }],
      ['schema 2', { ...good, schema_version: 2 }],
      ['empty hash', { ...good, ctx_hash: '' }],
      ['a list', [good]]
    ];
    for (const [name, rec] of cases) {
      s.data.set('keyloft.flags.v1', JSON.stringify(rec));
      expect(c.readFlagsCache(s), name).toBeNull();
    }
    s.data.set('keyloft.flags.v1', '{oops');
    expect(c.readFlagsCache(s)).toBeNull();
    s.data.set(
      'keyloft.flags.v1',
      JSON.stringify({
        ...good,
        etag: 5,
        fetched_at: null,
        flags: { 'no.such': true, 'feedback.enabled': 'yes', 'convert.location': 'server' }
      })
    );
    expect(c.readFlagsCache(s)).toEqual({ ...good, etag: '', fetched_at: '', flags: { 'convert.location': 'server' } });
    const full = {
      getItem: () => null,
      setItem: () => {
        throw new Error('quota');
      },
      removeItem: () => {}
    };
    expect(() => c.writeFlagsCache(full, good)).not.toThrow();
    expect(c.readFlagsCache(null)).toBeNull();
  });
});

describe('request context', () => {
  afterEach(() => vi.unstubAllGlobals());

  it('outside the shell: browser capabilities, unknown version, empty diagnostics', async () => {
    const c = await loadFlags();
    const ctx = await c.flagsRequestContext();
    expect(ctx).toMatchObject({
      platform: 'linux',
      installSource: 'site',
      track: 'release',
      appVersion: 'dev',
      osVersion: '',
      installer: ''
    });
    expect(ctx.installId).toMatch(INSTALL_ID_PATTERN);
  });

  it('inside the shell: native capabilities, version and diagnostics taken field by field', async () => {
    const answers: Record<string, unknown> = {
      platform_capabilities: { nativeAudio: true, os: 'windows', arch: 'x86_64' },
      'plugin:app|version': '0.8.42',
      device_diagnostics: { osVersion: 11, installer: 'store' }
    };
    vi.stubGlobal('window', {
      location: { search: '' },
      __KEYLOFT_INTERNALS__: { invoke: async (cmd: string) => answers[cmd], transformCallback: () => 1 }
    });
    const c = await loadFlags();
    expect(await c.flagsRequestContext()).toMatchObject({
      platform: 'windows',
      appVersion: '0.8.42',
      osVersion: '',
      installer: 'store'
    });
    answers.device_diagnostics = Promise.reject('boom');
    (answers.device_diagnostics as Promise<unknown>).catch(() => {});
    expect(await c.readDeviceDiagnostics()).toEqual({ osVersion: '', installer: '' });
  });
});
