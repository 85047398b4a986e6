import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { memoryStorage, startFakeBackend } from '../test-support/fake-backend.mjs';

type Client = typeof import('./index');
type Backend = Awaited<ReturnType<typeof startFakeBackend>>;

let backend: Backend;
let deadUrl: string;

/** A fresh client whose app hands in `apiBase` as the build's base address. */
async function loadClient(apiBase: string): Promise<Client> {
  vi.resetModules();
  const c = await import('./index');
  c.configureApiClient({ getBaseUrl: () => apiBase });
  return c;
}

const CTX = {
  platform: 'linux',
  installSource: 'site',
  track: 'release',
  appVersion: '0.8.42',
  installId: 'install-0001',
  osVersion: '',
  installer: ''
};

beforeAll(async () => {
  backend = await startFakeBackend({ maxStallMs: 10000 });
  const dead = await startFakeBackend();
  deadUrl = dead.url;
  await dead.close();
});
afterAll(async () => {
  await backend?.close();
});
afterEach(() => {
  vi.unstubAllEnvs();
  backend.state.modes = {};
  backend.state.requests.length = 0;
});

describe('base address', () => {
  it('falls back to the loopback backend, strips one slash, and honours the developer override', async () => {
    let c = await loadClient('  ');
    expect(c.apiBase()).toBe('http://127.0.0.1:8787');
    c = await loadClient('https://example.test/api/');
    expect(c.apiBase()).toBe('https://example.test/api');
    expect(c.configuredApiBase()).toBe('https://example.test/api');
    c.setApiServerOverride('prod');
    expect(c.apiBase()).toBe(c.API_SERVER_BASES.prod);
    c.setApiServerOverride('qa');
    expect(c.apiBase()).toBe('https://example.test/api');
    c.setApiServerOverride('stg');
    c.setApiServerOverride(null);
    expect(c.apiBase()).toBe('https://example.test/api');
  });

  it('names the environment by host', async () => {
    const c = await loadClient('');
    const prodHost = new URL(c.API_SERVER_BASES.prod).host;
    expect(c.analyticsEnvironment(c.API_SERVER_BASES.stg)).toBe('stg');
    expect(c.analyticsEnvironment(`https://${prodHost.toUpperCase()}/x`)).toBe('prod');
    expect(c.analyticsEnvironment(`https://www.${prodHost}`)).toBe('prod');
    expect(c.analyticsEnvironment('http://127.0.0.1:8787')).toBeUndefined();
    expect(c.analyticsEnvironment('not a url')).toBeUndefined();
  });
});

describe('identity and version', () => {
  it('keeps a valid stored install id and replaces a bad one', async () => {
    const c = await loadClient('');
    const s = memoryStorage({ 'keyloft.install-id': '  abcdefgh_12-XY  ' });
    expect(c.readOrCreateInstallId(s)).toBe('abcdefgh_12-XY');
    for (const bad of ['abc1234', 'abcd.efgh']) {
      s.data.set('keyloft.install-id', bad);
      const id = c.readOrCreateInstallId(s);
      expect(id).toMatch(c.INSTALL_ID_PATTERN);
      expect(s.data.get('keyloft.install-id')).toBe(id);
    }
    const broken = {
      getItem: () => {
        throw new Error('denied');
      },
      setItem: () => {},
      removeItem: () => {}
    };
    const a = c.readOrCreateInstallId(broken);
    expect(a).toMatch(c.INSTALL_ID_PATTERN);
    expect(c.readOrCreateInstallId(null)).not.toBe(c.readOrCreateInstallId(null));
  });

  it.each([
    ['—', 'dev'],
    ['-', 'dev'],
    ['', 'dev'],
    ['0.8 42', 'dev'],
    [' 0.8.42 ', '0.8.42'],
    ['1.2.3-beta+5', '1.2.3-beta+5']
  ])('normalises the version %j to %j', async (raw, expected) => {
    const c = await loadClient('');
    expect(c.normalizeAppVersion(raw)).toBe(expected);
  });
});

describe('error codes', () => {
  it.each([
    ['local:network · HTTP 502', 'local:network'],
    ['  SEARCH:IPC | detail', 'search:ipc'],
    ['Saved MIDI not found', null],
    ['a'.repeat(65), null],
    ['a'.repeat(64), 'a'.repeat(64)],
    ['', null]
  ])('reads %j as %j', async (text, code) => {
    const c = await loadClient('');
    expect(c.errorCodeFromMessage(text)).toBe(code);
  });

  it('reports only well-formed codes and swallows a throwing hook', async () => {
    const c = await loadClient('');
    const seen: string[] = [];
    c.setApiErrorReporter((code) => seen.push(code));
    c.reportApiErrorCode('network');
    c.reportApiErrorCode('Upstream');
    expect(seen).toEqual(['network']);
    c.setApiErrorReporter(() => {
      throw new Error('boom');
    });
    expect(() => c.reportApiErrorCode('network')).not.toThrow();
  });
});

describe('flags request pieces', () => {
  it('hashes platform, source, track and major.minor only', async () => {
    const c = await loadClient('');
    let h = 5381;
    for (const ch of 'linux|site|release|0.8') h = (h * 33 + ch.charCodeAt(0)) % 2 ** 32;
    const expected = h.toString(16).padStart(8, '0');
    expect(c.flagsContextHash('linux', 'site', 'release', '0.8.42')).toBe(expected);
    expect(c.flagsContextHash('linux', 'site', 'release', '0.8.43')).toBe(expected);
    expect(c.flagsContextHash('linux', 'site', 'release', 'v0.8.1-rc')).toBe(expected);
    expect(c.flagsContextHash('linux', 'site', 'release', '0.9.0')).not.toBe(expected);
    expect(c.flagsContextHash('linux', 'site', 'nightly', '0.8.42')).not.toBe(expected);
    expect(c.flagsContextHash('linux', 'site', 'release', 'dev')).toBe(
      c.flagsContextHash('linux', 'site', 'release', '0.0')
    );
  });

  it('builds the flags address with its parameters in order', async () => {
    const c = await loadClient('');
    expect(c.flagsUrl('https://b.test/', { ...CTX, osVersion: 'a b' })).toBe(
      'https://b.test/v1/flags?schema=1&platform=linux&app_version=0.8.42&install_source=site&track=release&os_version=a+b&installer='
    );
  });
});

describe('against the fake backend', () => {
  it('fetches flags with the ETag, then gets 304 with If-None-Match', async () => {
    const c = await loadClient(backend.url + '/');
    backend.state.ttlS = 0.5;
    const first = await c.fetchFlags(null, CTX);
    expect(first).toEqual({ kind: 'ok', flags: backend.state.flags, etag: '"v1"', configVersion: 1, ttlS: 0.5 });
    const [req] = backend.requestsTo('/v1/flags');
    expect(req.headers['x-install-id']).toBe('install-0001');
    expect(req.headers['if-none-match']).toBeUndefined();
    expect(req.query.schema).toBe('1');
    expect(await c.fetchFlags('"v1"', CTX)).toEqual({ kind: 'not_modified' });
    expect(backend.requestsTo('/v1/flags')[1].headers['if-none-match']).toBe('"v1"');
  });

  it('reads a bad ttl as 60 and a malformed answer as an error', async () => {
    const c = await loadClient(backend.url);
    for (const ttl of [0, -3, 'soon']) {
      backend.state.ttlS = ttl;
      expect(await c.fetchFlags(null, CTX)).toMatchObject({ kind: 'ok', ttlS: 60 });
    }
    backend.state.ttlS = 60;
    const flags = backend.state.flags;
    backend.state.flags = [1, 2];
    expect(await c.fetchFlags(null, CTX)).toEqual({ kind: 'error' });
    backend.state.flags = flags;
    for (const mode of ['error', 'http', 'garbage']) {
      backend.state.modes['/v1/flags'] = mode;
      expect(await c.fetchFlags(null, CTX), mode).toEqual({ kind: 'error' });
    }
  });

  it('posts events and feedback and reads stored', async () => {
    const c = await loadClient(backend.url);
    const event = {
      eventName: 'app_open',
      userId: 'install-0001',
      appVersion: '0.8.42',
      appKind: 'app',
      installSource: 'site',
      eventTime: new Date().toISOString()
    };
    expect(await c.postEvent(event)).toEqual({ stored: true });
    expect(backend.requestsTo('/v1/events')[0].body).toEqual(event);
    backend.state.modes['/v1/feedback'] = 'not-stored';
    expect(await c.postFeedback({} as never)).toEqual({ stored: false });
    backend.state.modes['/v1/events'] = 'garbage';
    expect(await c.postEvent(event)).toEqual({ stored: false });
  });

  it('turns backend failures of the posts into AnalyticsApiError without reporting', async () => {
    const c = await loadClient(backend.url);
    const seen: string[] = [];
    c.setApiErrorReporter((code) => seen.push(code));
    backend.state.modes['/v1/events'] = 'error';
    await expect(c.postEvent({} as never)).rejects.toMatchObject({
      name: 'AnalyticsApiError',
      status: 500,
      code: 'upstream',
      message: 'backend failed'
    });
    backend.state.modes['/v1/events'] = 'http';
    await expect(c.postEvent({} as never)).rejects.toMatchObject({
      status: 502,
      code: 'invalid_json',
      message: 'HTTP 502'
    });
    const down = await loadClient(deadUrl);
    await expect(down.postEvent({} as never)).rejects.toBeInstanceOf(Error);
    expect(seen).toEqual([]);
  });

  it('searches through the backend and maps every failure to a reported code', async () => {
    const c = await loadClient(backend.url);
    const seen: string[] = [];
    c.setApiErrorReporter((code) => seen.push(code));
    const answer = await c.searchBitmidi('für elise', 2);
    expect(answer).toMatchObject({ results: [{ id: 'a1', source: 'bitmidi' }], page: 2 });
    expect(backend.requestsTo('/v1/search/bitmidi')[0].query).toEqual({ q: 'für elise', page: '2' });
    expect((await c.searchArchive('bach')).results[0].source).toBe('archive');

    backend.state.modes['/v1/search/archive'] = 'garbage';
    await expect(c.searchArchive('x')).rejects.toMatchObject({
      name: 'SearchApiError',
      status: 200,
      code: 'invalid_json'
    });
    backend.state.modes['/v1/search/archive'] = 'error';
    await expect(c.searchArchive('x')).rejects.toMatchObject({ status: 500, code: 'upstream' });
    backend.state.errorCode = 'Rate_Limited';
    await expect(c.searchArchive('x')).rejects.toMatchObject({ code: 'Rate_Limited' });
    backend.state.errorCode = 'upstream';
    const down = await loadClient(deadUrl);
    down.setApiErrorReporter((code) => seen.push(code));
    await expect(down.searchBitmidi('x')).rejects.toBeInstanceOf(Error);
    expect(seen).toEqual(['invalid_json', 'upstream', 'network']);
  });

  it('ends every request to a stalled backend within its time limit', async () => {
    const c = await loadClient(backend.url);
    const seen: string[] = [];
    c.setApiErrorReporter((code) => seen.push(code));
    backend.state.modes['/v1/flags'] = 'stall';
    backend.state.modes['/v1/events'] = 'stall-body';
    backend.state.modes['/v1/search/bitmidi'] = 'stall';
    backend.state.modes['/v1/search/archive'] = 'stall-body';
    const started = Date.now();
    const [flags, event, search, search2] = await Promise.allSettled([
      c.fetchFlags(null, CTX),
      c.postEvent({} as never),
      c.searchBitmidi('x', 0, { timeoutMs: 300 }),
      c.searchArchive('x', 0, { timeoutMs: 300 })
    ]);
    const elapsed = Date.now() - started;
    expect(flags).toEqual({ status: 'fulfilled', value: { kind: 'error' } });
    expect(event.status).toBe('rejected');
    expect(search.status).toBe('rejected');
    expect(search2.status).toBe('rejected');
    expect(seen).toEqual(['network', 'network']);
    expect(elapsed).toBeGreaterThanOrEqual(3900);
    expect(elapsed).toBeLessThan(6000);
  }, 10000);
});
