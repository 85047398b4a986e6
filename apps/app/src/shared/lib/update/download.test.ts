import { createHash } from 'node:crypto';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { installUpdate, type PendingUpdate, type UpdateDownloadProgress } from './index';
import { classifyApkInstallError, openDownloadedUpdate } from './install';
import {
  classifyNativeDownloadError,
  downloadPendingUpdate,
  downloadProgress,
  normalizeSha256,
  updateFileName,
  type UpdateCacheFs
} from './download';

const BODY = new TextEncoder().encode('keyloft update body '.repeat(500));
const SHA = createHash('sha256').update(BODY).digest('hex');

const pending = (over: Partial<PendingUpdate> = {}): PendingUpdate => ({
  url: 'https://dl.example.test/f/keyloft-standalone-1.1.0-linux-x86_64.bin',
  sha256: SHA,
  bytes: BODY.length,
  version: '1.1.0',
  signing: 'release',
  platform: 'linux',
  arch: 'x86_64',
  edition: 'standalone',
  path: 'standalone.linux.x86_64',
  track: 'release',
  ...over
});

/**
 * The shell's internals: commands answered by `answer`, event listeners kept so a test can emit
 * "update-download-progress" the way the native download does.
 */
function fakeShell(answer: (cmd: string, args: Record<string, unknown>) => unknown) {
  const calls: Array<{ cmd: string; args: Record<string, unknown> }> = [];
  const callbacks = new Map<number, (raw: unknown) => void>();
  let next = 1;
  const internals = {
    invoke: async (cmd: string, args: Record<string, unknown> = {}) => {
      calls.push({ cmd, args });
      if (cmd === 'plugin:event|listen') return 100 + Number(args.handler);
      if (cmd === 'plugin:event|unlisten') return null;
      return answer(cmd, args);
    },
    transformCallback: (fn: (raw: unknown) => void) => {
      const id = next++;
      callbacks.set(id, fn);
      return id;
    },
    unregisterCallback: (id: number) => void callbacks.delete(id),
    platform: 'linux'
  };
  vi.stubGlobal('window', { __KEYLOFT_INTERNALS__: internals });
  return {
    calls,
    names: () => calls.map((c) => c.cmd),
    listeners: () => callbacks.size,
    emit: (payload: unknown) => {
      for (const cb of [...callbacks.values()]) cb({ event: 'update-download-progress', id: 1, payload });
    }
  };
}

function memoryFs(fail?: string) {
  const files = new Map<string, Uint8Array>();
  const log: string[] = [];
  const fs: UpdateCacheFs = {
    ensureDir: async () => void log.push('mkdir'),
    writeFile: async (name, bytes) => {
      log.push(`write ${name}`);
      if (fail) throw new Error(fail);
      files.set(name, bytes);
      return `/cache/updates/${name}`;
    },
    removeFile: async (name) => void log.push(`remove ${name}`)
  };
  return { fs, files, log };
}

/** A response whose body arrives in chunks. */
function chunkedResponse(bytes: Uint8Array, chunk = 4096, headers: Record<string, string> = {}): Response {
  let at = 0;
  const stream = new ReadableStream<Uint8Array>({
    pull(c) {
      if (at >= bytes.length) return c.close();
      c.enqueue(bytes.slice(at, at + chunk));
      at += chunk;
    }
  });
  return new Response(stream, { status: 200, headers });
}

afterEach(() => {
  vi.unstubAllGlobals();
});

describe('update file names, hashes and progress', () => {
  it.each([
    ['https://x.test/f/keyloft-1.1.0.bin', 'keyloft-1.1.0.bin'],
    ['https://x.test/f/my%20file.bin', 'keyloft-standalone-1.1.0-linux-x86_64.bin'],
    ['https://x.test/f/', 'keyloft-standalone-1.1.0-linux-x86_64.bin'],
    ['not a url', 'keyloft-standalone-1.1.0-linux-x86_64.bin'],
    ['https://x.test/f/a;rm -rf.bin', 'keyloft-standalone-1.1.0-linux-x86_64.bin']
  ])('%s is saved as %s', (url, name) => {
    expect(updateFileName(pending({ url }))).toBe(name);
  });

  it('names Android files .apk, reads hashes strictly and clamps progress', () => {
    expect(updateFileName(pending({ url: '', platform: 'android', arch: 'arm64' }))).toBe(
      'keyloft-standalone-1.1.0-android-arm64.apk'
    );
    expect(normalizeSha256(` ${SHA.toUpperCase()} `)).toBe(SHA);
    expect(normalizeSha256(SHA.slice(1))).toBeNull();
    expect(normalizeSha256(`${SHA.slice(1)}g`)).toBeNull();
    expect(downloadProgress(50, 200)).toEqual({ bytesReceived: 50, bytesTotal: 200, fraction: 0.25 });
    expect(downloadProgress(300, 200).fraction).toBe(1);
    expect(downloadProgress(5, null).fraction).toBeNull();
    expect(downloadProgress(5, 0).fraction).toBeNull();
  });

  it.each([
    ['cancelled', 'cancelled'],
    ['update: Cancelled by user', 'cancelled'],
    ['hash', 'hash'],
    ['hash mismatch', 'hash'],
    ['hashing', 'unknown'],
    ['network', 'network'],
    ['download: network down', 'network'],
    ['write: No space left on device', 'write'],
    ['bad_name', 'write'],
    ['something else', 'unknown']
  ])('the native error %j classifies as %s', (text, reason) => {
    expect(classifyNativeDownloadError(new Error(text)).reason).toBe(reason);
  });
});

describe('native download', () => {
  it('passes the checked hash and file name, forwards progress events and stops listening', async () => {
    const shell = fakeShell((cmd) => {
      if (cmd === 'download_pending_update') {
        shell.emit({ bytesReceived: 10, bytesTotal: 40, fraction: null });
        shell.emit({ bytesReceived: 40, bytesTotal: 0, fraction: 7 });
        shell.emit({ bytesReceived: 'x' });
        return '/home/u/.cache/com.keyloft.app/updates/keyloft-standalone-1.1.0-linux-x86_64.bin';
      }
      return null;
    });
    const seen: UpdateDownloadProgress[] = [];
    const result = await downloadPendingUpdate(pending({ sha256: ` ${SHA.toUpperCase()} ` }), {
      onProgress: (p) => seen.push(p)
    });
    expect(result).toEqual({
      ok: true,
      localPath: '/home/u/.cache/com.keyloft.app/updates/keyloft-standalone-1.1.0-linux-x86_64.bin'
    });
    expect(shell.calls.find((c) => c.cmd === 'download_pending_update')?.args).toEqual({
      url: pending().url,
      sha256: SHA,
      fileName: 'keyloft-standalone-1.1.0-linux-x86_64.bin',
      bytesHint: BODY.length
    });
    expect(seen).toEqual([
      { bytesReceived: 10, bytesTotal: 40, fraction: 0.25 },
      { bytesReceived: 40, bytesTotal: null, fraction: 1 },
      { bytesReceived: 0, bytesTotal: null, fraction: null }
    ]);
    expect(shell.listeners()).toBe(0);
    expect(shell.names()).toContain('plugin:event|unlisten');
  });

  it('sends the cancel on abort and answers cancelled whatever the native side says', async () => {
    const ctl = new AbortController();
    const shell = fakeShell((cmd) => {
      if (cmd === 'download_pending_update') {
        ctl.abort();
        throw new Error('network: connection reset');
      }
      return null;
    });
    expect(await downloadPendingUpdate(pending(), { signal: ctl.signal })).toEqual({ ok: false, reason: 'cancelled' });
    expect(shell.names()).toContain('cancel_download_pending_update');
  });

  it('fetches nothing without a usable hash and maps native failures', async () => {
    const shell = fakeShell((cmd) => {
      if (cmd === 'download_pending_update') throw new Error('write: Permission denied');
      return null;
    });
    expect(await downloadPendingUpdate(pending({ sha256: SHA.slice(1) }))).toEqual({ ok: false, reason: 'missingSha' });
    expect(await downloadPendingUpdate(pending({ sha256: null }))).toEqual({ ok: false, reason: 'missingSha' });
    expect(shell.calls).toEqual([]);
    expect(await downloadPendingUpdate(pending())).toEqual({
      ok: false,
      reason: 'write',
      message: 'write: Permission denied'
    });
  });
});

describe('in-page download', () => {
  it('reads the body in chunks with progress, checks the hash and writes the file', async () => {
    const { fs, files, log } = memoryFs();
    const seen: Array<number | null> = [];
    const fetchFn = vi.fn(async () => chunkedResponse(BODY, 4096)) as unknown as typeof fetch;
    const result = await downloadPendingUpdate(pending(), { fetchFn, fs, onProgress: (p) => seen.push(p.fraction) });
    expect(result).toEqual({ ok: true, localPath: '/cache/updates/keyloft-standalone-1.1.0-linux-x86_64.bin' });
    expect(files.get('keyloft-standalone-1.1.0-linux-x86_64.bin')).toEqual(BODY);
    expect(log).toEqual(['mkdir', 'write keyloft-standalone-1.1.0-linux-x86_64.bin']);
    expect(seen[0]).toBe(0);
    expect(seen.at(-1)).toBe(1);
    expect(seen.length).toBe(Math.ceil(BODY.length / 4096) + 1);
  });

  it('refuses a wrong hash and writes nothing', async () => {
    const { fs, log } = memoryFs();
    const fetchFn = vi.fn(async () => chunkedResponse(BODY)) as unknown as typeof fetch;
    expect(await downloadPendingUpdate(pending({ sha256: 'cd'.repeat(32) }), { fetchFn, fs })).toEqual({
      ok: false,
      reason: 'hash'
    });
    expect(log).toEqual([]);
  });

  it('answers network, cancelled and write, removing a half-written file', async () => {
    const bad = vi.fn(async () => new Response('gone', { status: 404 })) as unknown as typeof fetch;
    expect(await downloadPendingUpdate(pending(), { fetchFn: bad, fs: memoryFs().fs })).toEqual({
      ok: false,
      reason: 'network'
    });

    const ctl = new AbortController();
    let reads = 0;
    const stream = new ReadableStream<Uint8Array>({
      pull(c) {
        reads += 1;
        if (reads === 2) ctl.abort();
        c.enqueue(new Uint8Array(100));
      }
    });
    const endless = vi.fn(async () => new Response(stream)) as unknown as typeof fetch;
    expect(await downloadPendingUpdate(pending(), { fetchFn: endless, fs: memoryFs().fs, signal: ctl.signal })).toEqual(
      { ok: false, reason: 'cancelled' }
    );

    const full = memoryFs('disk full');
    const ok = vi.fn(async () => chunkedResponse(BODY)) as unknown as typeof fetch;
    expect(await downloadPendingUpdate(pending(), { fetchFn: ok, fs: full.fs })).toEqual({
      ok: false,
      reason: 'write',
      message: 'disk full'
    });
    expect(full.log).toContain('remove keyloft-standalone-1.1.0-linux-x86_64.bin');

    // Outside the shell there is no update cache to write into.
    expect(await downloadPendingUpdate(pending(), { fetchFn: ok })).toMatchObject({ ok: false, reason: 'write' });
  });
});

describe('install hand-off', () => {
  it.each([
    ['relative', 'updates/a.bin', { ok: false, reason: 'badPath', message: 'bad path: empty or not absolute' }],
    ['blank', '  ', { ok: false, reason: 'badPath' }],
    ['absolute', '/c/updates/a.bin', { ok: true }],
    ['drive letter', 'C:\\u\\a.bin', { ok: true }]
  ])('opening a %s path', async (_name, path, expected) => {
    const openPathFn = vi.fn(async () => {});
    expect(await openDownloadedUpdate({ path }, { hostOs: 'linux', openPathFn })).toMatchObject(expected);
  });

  it('classifies opener and package installer failures', async () => {
    const failWith = (text: string) => async () => {
      throw new Error(text);
    };
    expect(
      await openDownloadedUpdate(
        { path: '/a.bin' },
        { hostOs: 'linux', openPathFn: failWith('No such file or directory: /a.bin') }
      )
    ).toEqual({ ok: false, reason: 'missing', message: 'No such file or directory: /a.bin' });
    expect(
      await openDownloadedUpdate({ path: '/a.bin' }, { hostOs: 'linux', openPathFn: failWith('no handler') })
    ).toMatchObject({
      reason: 'error'
    });
    expect(await openDownloadedUpdate({ path: '/a.bin' }, { hostOs: 'android' })).toEqual({
      ok: false,
      reason: 'unsupported'
    });
    expect(
      ['Permission denied', 'INSTALL_FAILED_VERSION_DOWNGRADE', 'signature mismatch', 'unsupported', 'boom'].map(
        (m) => classifyApkInstallError(new Error(m)).reason
      )
    ).toEqual(['permission', 'downgrade', 'signature', 'unsupported', 'error']);
  });

  it('downloads, hands off and reports each failure with its reason', async () => {
    const steps: string[] = [];
    const okDownload = vi.fn(async () => ({ ok: true as const, localPath: '/c/updates/k.bin' }));
    const opened = await installUpdate(pending(), {
      updatesInApp: true,
      downloadFn: okDownload,
      onHandoff: () => steps.push('handoff'),
      openUpdateFn: async ({ path }) => {
        steps.push(`open ${path}`);
        return { ok: true };
      }
    });
    expect(opened).toEqual({ ok: true });
    expect(steps).toEqual(['handoff', 'open /c/updates/k.bin']);

    expect(await installUpdate(pending(), { updatesInApp: false, downloadFn: okDownload })).toEqual({
      ok: false,
      reason: 'unsupported'
    });
    expect(okDownload).toHaveBeenCalledTimes(1);

    const failed = (reason: string, message?: string) => async () =>
      ({ ok: false, reason, message }) as Awaited<ReturnType<typeof okDownload>> & never;
    const cases: Array<[string, string | undefined, object]> = [
      ['cancelled', undefined, { reason: 'cancelled' }],
      ['missingSha', undefined, { reason: 'hash' }],
      ['hash', undefined, { reason: 'hash' }],
      ['network', undefined, { reason: 'network' }],
      ['write', 'write: Read-only file system', { reason: 'error', message: 'write: Read-only file system' }]
    ];
    for (const [reason, message, expected] of cases) {
      expect(await installUpdate(pending(), { updatesInApp: true, downloadFn: failed(reason, message) })).toEqual({
        ok: false,
        ...expected
      });
    }

    expect(
      await installUpdate(pending(), {
        updatesInApp: true,
        downloadFn: okDownload,
        openUpdateFn: (t) =>
          openDownloadedUpdate(t, {
            hostOs: 'linux',
            openPathFn: async () => {
              throw new Error('No such file or directory');
            }
          })
      })
    ).toEqual({ ok: false, reason: 'open', message: 'No such file or directory', localPath: '/c/updates/k.bin' });
  });

  it('checks an Android update before any download', async () => {
    const download = vi.fn(async () => ({ ok: true as const, localPath: '/d/k.apk' }));
    const android = (over: Partial<PendingUpdate>) => pending({ platform: 'android', arch: 'arm64', ...over });
    const base = { updatesInApp: true, downloadFn: download };
    expect(await installUpdate(android({ signing: 'debug' }), base)).toMatchObject({ reason: 'signing' });
    expect(await installUpdate(android({ edition: 'lite' }), base)).toMatchObject({ reason: 'edition' });
    expect(
      await installUpdate(android({ version: '1.0.0' }), { ...base, currentTrack: 'release', localVersion: '1.0.0' })
    ).toMatchObject({ reason: 'downgrade' });
    expect(download).not.toHaveBeenCalled();
    expect(
      await installUpdate(android({}), {
        ...base,
        installApkFn: async () => {
          throw new Error('unsupported');
        }
      })
    ).toMatchObject({ reason: 'unsupported', message: 'unsupported' });
    expect(await installUpdate(pending({ platform: 'ios' }), base)).toEqual({
      ok: false,
      reason: 'unsupported',
      localPath: '/d/k.apk'
    });
  });
});
