import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  MANIFEST_FETCH_TIMEOUT_MS,
  androidInstallGuard,
  checkForUpdate,
  compareVersions,
  isUpdateBadgeVisible
} from './index';
import { androidVersionCode, parseSemver } from './version';
import {
  archAliases,
  findUpdateBuilding,
  findUpdateLeaf,
  resolveManifestUrl,
  type UpdateCheckOptions
} from './manifest';
import { createUpdateBadgeState, markBadgeInstalled, refreshUpdateBadge, shouldShowUpdateBadge } from './badge';
import { normalizeTrack } from '../platform';

const MANIFEST_URL = 'https://dl.example.test/downloads/downloads.json';
const SHA = 'ab'.repeat(32);
const linux = { edition: 'standalone', platform: 'linux', arch: 'x86_64' };

describe('versions', () => {
  it.each([
    ['1.2.3', '1.2.4', -1],
    ['v1.2.3', '1.2.3', 0],
    ['V2.0.0', '1.9.9', 1],
    ['1.2.3', '1.2.3-beta.1', 0],
    ['1.2.3+build.7', '1.2.3', 0],
    ['1.10.0', '1.9.0', 1],
    ['1.2', '1.2.0', null],
    ['—', '1.0.0', null],
    ['1.2.3.4', '1.2.3', null],
    [' 1.2.3 ', '1.2.3', 0]
  ])('compareVersions(%s, %s) has the sign %s', (a, b, sign) => {
    const c = compareVersions(a, b);
    expect(c === null ? null : Math.sign(c)).toBe(sign);
  });

  it('reads only three numbers and gives Android codes in range', () => {
    expect(parseSemver('v10.20.30-rc1')).toEqual({ major: 10, minor: 20, patch: 30 });
    expect(parseSemver('vv1.2.3')).toBeNull();
    expect(androidVersionCode('1.2.3')).toBe(1_002_003);
    expect(androidVersionCode('2100.0.1')).toBeNull();
    expect(androidVersionCode('0.0.0')).toBeNull();
    expect(androidInstallGuard({ platform: 'android', localVersion: '1.2.3', remoteVersion: '1.2.3' })).toBe('blocked');
    expect(androidInstallGuard({ platform: 'android', localVersion: '1.2.3', remoteVersion: '1.2.4' })).toBeNull();
    expect(androidInstallGuard({ platform: 'android', localVersion: '2101.0.0', remoteVersion: '1.0.0' })).toBe(
      'older'
    );
    expect(androidInstallGuard({ platform: 'linux', localVersion: '1.2.3', remoteVersion: '1.0.0' })).toBeNull();
    expect(normalizeTrack(' Nightly ')).toBe('nightly');
    expect(normalizeTrack('beta')).toBe('release');
  });
});

describe('finding the build for this installation', () => {
  it.each([
    ['android', 'arm64-v8a', ['arm64', 'arm64-v8a', 'aarch64']],
    ['android', 'AMD64', ['x86_64', 'x86-64']],
    ['android', 'i686', ['x86', 'i686']],
    ['android', '', []],
    ['macos', 'arm64', ['aarch64', 'arm64', 'universal']],
    ['macos', 'amd64', ['x86_64', 'universal']],
    ['macos', 'ppc', ['ppc', 'universal']],
    ['macos', '', ['universal']],
    ['linux', 'x86-64', ['x86_64', 'x86-64']],
    ['windows', 'arm64', ['aarch64', 'arm64']],
    ['linux', 'riscv64', ['riscv64']],
    ['linux', ' ', []]
  ])('%s/%s tries %j', (platform, arch, tried) => {
    expect(archAliases(platform, arch)).toEqual(tried);
  });

  it.each([
    ['', ''],
    ['https://cdn.test/a.bin', 'https://cdn.test/a.bin'],
    ['HTTP://cdn.test/a.bin', 'HTTP://cdn.test/a.bin'],
    ['/files/a.bin', 'https://dl.example.test/files/a.bin'],
    ['files/a.bin', 'https://dl.example.test/files/a.bin']
  ])('resolves %j against the manifest origin', (url, resolved) => {
    expect(resolveManifestUrl(url, MANIFEST_URL)).toBe(resolved);
  });

  const cases: Array<[string, unknown, Partial<typeof linux> & { track?: string }, object | null]> = [
    [
      'a root without tracks answers for release',
      { variants: { standalone: { linux: { x86_64: { url: '/f/a.bin', version: '1.0.0', sha256: SHA } } } } },
      {},
      { version: '1.0.0', url: 'https://dl.example.test/f/a.bin', path: 'standalone.linux.x86_64', sha256: SHA }
    ],
    [
      'a root without tracks has no nightly',
      { variants: { standalone: { linux: { x86_64: { url: '/f/a.bin', version: '1.0.0' } } } } },
      { track: 'nightly' },
      null
    ],
    [
      'a leaf directly under the platform fits any architecture, path from the first alias',
      {
        tracks: { release: { variants: { standalone: { linux: { url: 'https://x.test/b.bin', version: '2.0.0' } } } } }
      },
      { arch: 'amd64' },
      { version: '2.0.0', path: 'standalone.linux.x86_64' }
    ],
    [
      'macOS arm64 falls back to universal',
      { variants: { standalone: { macos: { universal: { url: 'https://x.test/m.dmg', version: '3.0.0' } } } } },
      { platform: 'macos', arch: 'arm64' },
      { version: '3.0.0', path: 'standalone.macos.universal' }
    ],
    [
      'the version comes from the file name when missing',
      {
        variants: {
          standalone: { linux: { x86_64: { url: 'https://x.test/keyloft-standalone-2.0.1-linux-x86_64.bin' } } }
        }
      },
      {},
      { version: '2.0.1' }
    ],
    [
      'a leaf with neither a version nor a versioned name is ignored',
      { variants: { standalone: { linux: { x86_64: { url: 'https://x.test/latest.bin' } } } } },
      {},
      null
    ],
    [
      'a blank url is no leaf, the next alias is tried',
      {
        variants: {
          standalone: {
            linux: {
              x86_64: { url: '  ', version: '1.0.0' },
              'x86-64': { url: 'https://x.test/c.bin', version: '1.1.0' }
            }
          }
        }
      },
      { arch: 'x86-64' },
      { version: '1.1.0', path: 'standalone.linux.x86-64' }
    ],
    [
      'bytes, signing and builtAt are kept only when well-formed',
      {
        variants: {
          standalone: {
            linux: {
              x86_64: { url: 'https://x.test/d.bin', version: '1.0.0', bytes: 10.7, signing: 'beta', builtAt: ' t ' }
            }
          }
        }
      },
      {},
      { bytes: 10, signing: null, builtAt: 't', sha256: null }
    ],
    ['a variants entry that is not an object', { variants: [] }, {}, null]
  ];
  it.each(cases)('%s', (_name, manifest, options, expected) => {
    const leaf = findUpdateLeaf(manifest, { ...linux, ...options, manifestUrl: MANIFEST_URL });
    if (expected === null) expect(leaf).toBeNull();
    else expect(leaf).toMatchObject(expected);
  });

  it('finds a build in progress by the variant path of any alias', () => {
    const manifest = { building: { 'standalone.linux.x86-64': ' 2026-12-01T10:00Z ', 'standalone.linux.x86_64': ' ' } };
    expect(findUpdateBuilding(manifest, { ...linux, arch: 'x86-64' })).toEqual({
      path: 'standalone.linux.x86-64',
      startedAt: '2026-12-01T10:00Z'
    });
    expect(findUpdateBuilding(manifest, linux)).toBeNull();
  });
});

function jsonResponse(body: unknown, status = 200): Response {
  return new Response(typeof body === 'string' ? body : JSON.stringify(body), { status });
}

const manifest = (version: string, extra: object = {}) => ({
  tracks: {
    release: {
      variants: { standalone: { linux: { x86_64: { url: '/f/k.bin', version, sha256: SHA, signing: 'release' } } } },
      ...extra
    },
    nightly: { variants: { standalone: { linux: { url: '/f/n.bin', version: '9.9.9' } } } }
  }
});

function check(fetchFn: typeof fetch, localVersion: string, more: Partial<UpdateCheckOptions> = {}) {
  return checkForUpdate({ ...linux, localVersion, manifestUrl: MANIFEST_URL, fetchFn, ...more });
}

describe('checkForUpdate', () => {
  afterEach(() => vi.useRealTimers());

  it('answers available, up to date, building, unknown and noLeaf', async () => {
    const serve = (body: unknown) => vi.fn(async () => jsonResponse(body)) as unknown as typeof fetch;
    const available = await check(serve(manifest('1.2.4-rc.1')), 'v1.2.3');
    expect(available).toMatchObject({
      kind: 'available',
      localVersion: 'v1.2.3',
      currentTrack: 'release',
      pending: { version: '1.2.4-rc.1', url: 'https://dl.example.test/f/k.bin', track: 'release', arch: 'x86_64' }
    });
    if (available.kind === 'available') {
      expect(available.tracks.map((t) => [t.track, t.leaf?.version ?? null, t.newerThanLocal])).toEqual([
        ['release', '1.2.4-rc.1', true],
        ['nightly', '9.9.9', true],
        ['latest', null, false]
      ]);
    }
    expect(await check(serve(manifest('1.2.3')), '1.2.3')).toMatchObject({ kind: 'upToDate', remoteVersion: '1.2.3' });
    expect(await check(serve(manifest('1.0.0')), '1.2.3')).toMatchObject({ kind: 'upToDate', remoteVersion: '1.0.0' });
    const building = await check(
      serve(manifest('2.0.0', { building: { 'standalone.linux.x86_64': '2026-12-14' } })),
      '1.2.3'
    );
    expect(building).toMatchObject({ kind: 'building', path: 'standalone.linux.x86_64', startedAt: '2026-12-14' });
    if (building.kind === 'building') expect(building.tracks[0].pending).toBeNull();
    expect(await check(serve(manifest('2.0.0')), '—')).toMatchObject({ kind: 'error', reason: 'unknown' });
    expect(await check(serve(manifest('2.0.0')), '1.0.0', { currentTrack: 'latest' })).toMatchObject({
      kind: 'error',
      reason: 'noLeaf'
    });
  });

  it('answers network for a failed fetch, a bad status or a body that is not JSON, parse for a non-object', async () => {
    const failing = vi.fn(async () => {
      throw new TypeError('Failed to fetch');
    }) as unknown as typeof fetch;
    expect(await check(failing, '1.0.0')).toEqual({ kind: 'error', reason: 'network' });
    const status500 = vi.fn(async () => jsonResponse(manifest('2.0.0'), 500)) as unknown as typeof fetch;
    expect(await check(status500, '1.0.0')).toEqual({ kind: 'error', reason: 'network' });
    const notJson = vi.fn(async () => jsonResponse('<html>')) as unknown as typeof fetch;
    expect(await check(notJson, '1.0.0')).toEqual({ kind: 'error', reason: 'network' });
    for (const body of ['null', '[1]', '"text"']) {
      const odd = vi.fn(async () => jsonResponse(body)) as unknown as typeof fetch;
      expect(await check(odd, '1.0.0')).toEqual({ kind: 'error', reason: 'parse' });
    }
  });

  it('gives up on a stalled server after the deadline as network', async () => {
    vi.useFakeTimers();
    const signals: AbortSignal[] = [];
    // The server accepts the request and never answers; the fetch ends only when aborted.
    const stalled = vi.fn((_url: unknown, init?: RequestInit) => {
      signals.push(init!.signal!);
      return new Promise<Response>(() => {});
    }) as unknown as typeof fetch;
    let settled: unknown = 'pending';
    void check(stalled, '1.0.0').then((r) => (settled = r));
    await vi.advanceTimersByTimeAsync(MANIFEST_FETCH_TIMEOUT_MS - 1);
    expect(settled).toBe('pending');
    await vi.advanceTimersByTimeAsync(1);
    expect(settled).toEqual({ kind: 'error', reason: 'network' });
    expect(signals[0].aborted).toBe(true);
    expect(MANIFEST_FETCH_TIMEOUT_MS).toBe(20000);
  });

  it('also ends a body that stalls after the headers', async () => {
    vi.useFakeTimers();
    const body = new ReadableStream<Uint8Array>({ start: (c) => c.enqueue(new TextEncoder().encode('{"tracks":')) });
    const slow = vi.fn(async () => new Response(body, { status: 200 })) as unknown as typeof fetch;
    let settled: unknown = 'pending';
    void check(slow, '1.0.0').then((r) => (settled = r));
    await vi.advanceTimersByTimeAsync(MANIFEST_FETCH_TIMEOUT_MS);
    expect(settled).toEqual({ kind: 'error', reason: 'network' });
  });
});

describe('update mark', () => {
  const available = (over: object = {}) => ({
    kind: 'available',
    currentTrack: 'release',
    localVersion: '1.0.0',
    pending: { track: 'release', version: '1.1.0' },
    ...over
  });

  it.each([
    ['available on the build track', available(), 'release', undefined, true],
    ['flag off', available(), 'release', false, false],
    ['checked another track', available({ currentTrack: 'nightly' }), 'release', undefined, false],
    [
      'pending of another track',
      available({ pending: { track: 'nightly', version: '1.1.0' } }),
      'release',
      undefined,
      false
    ],
    ['pending not newer', available({ pending: { track: 'release', version: '1.0.0' } }), 'release', undefined, false],
    ['up to date', { kind: 'upToDate', currentTrack: 'release' }, 'release', undefined, false]
  ])('%s', (_name, result, track, flag, shown) => {
    expect(shouldShowUpdateBadge(result, track, flag)).toBe(shown);
  });

  it('stays off after an install and follows the selected track', () => {
    const state = createUpdateBadgeState();
    refreshUpdateBadge(state, available(), 'release');
    expect(isUpdateBadgeVisible(state, 'release', 'release', true)).toBe(true);
    expect(isUpdateBadgeVisible(state, 'nightly', 'release', true)).toBe(false);
    expect(isUpdateBadgeVisible(state, 'release', 'release', false)).toBe(false);
    expect(isUpdateBadgeVisible(state, 'release', 'release', 'yes')).toBe(true);
    markBadgeInstalled(state);
    refreshUpdateBadge(state, available(), 'release');
    expect(state).toEqual({ visible: false, installed: true });
  });
});
