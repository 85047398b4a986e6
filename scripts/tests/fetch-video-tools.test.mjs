// scripts/fetch-video-tools.sh against a fake release on a loopback server: a good fetch installs
// both programs, replacing a link placed at either name rather than what it points at; a wrong
// checksum, a cut-short file, a 404, a stalled server and an endless body each fail with a clear
// message and leave what was installed as it was.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { createHash } from 'node:crypto';
import {
  chmodSync,
  lstatSync,
  mkdirSync,
  mkdtempSync,
  readdirSync,
  readFileSync,
  statSync,
  symlinkSync,
  writeFileSync
} from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, describe, test } from 'node:test';

const script = resolve(dirname(fileURLToPath(import.meta.url)), '../fetch-video-tools.sh');
const ytdlp = Buffer.from('#!/bin/sh\necho fake yt-dlp\n');
const qjs = Buffer.from('#!/bin/sh\necho fake qjs\n'.repeat(200));
const sha = (bytes) => createHash('sha256').update(bytes).digest('hex');
const files = { 'yt-dlp_linux': ytdlp, 'qjs-linux-x86_64': qjs };

// /<mode>/<file>: good, short (promises more bytes than it sends), missing (404), stall (sends
// its headers and a few bytes, then nothing), endless (sends bytes until the client leaves).
function startServer() {
  const stalled = new Set();
  const chunk = Buffer.alloc(64 * 1024, 0x61);
  const server = createServer((req, res) => {
    const [, mode, name] = req.url.split('/');
    const body = files[name];
    if (!body || mode === 'missing') return res.writeHead(404).end('not found');
    if (mode === 'short') {
      res.writeHead(200, { 'Content-Length': body.length });
      res.write(body.subarray(0, 10));
      return setTimeout(() => res.socket.destroy(), 50);
    }
    if (mode === 'endless') {
      res.writeHead(200);
      const pour = () => {
        while (!res.destroyed && res.write(chunk));
      };
      res.on('drain', pour);
      return pour();
    }
    if (mode === 'stall') {
      res.writeHead(200, { 'Content-Length': body.length });
      res.write(body.subarray(0, 10));
      return stalled.add(res);
    }
    res.writeHead(200, { 'Content-Length': body.length }).end(body);
  });
  return new Promise((ok) =>
    server.listen(0, '127.0.0.1', () =>
      ok({
        base: `http://127.0.0.1:${server.address().port}`,
        close: () => {
          for (const res of stalled) res.socket.destroy();
          server.close();
        }
      })
    )
  );
}

// Runs the script; resolves with its exit code and output (never rejects).
function fetchTools(args, env) {
  return new Promise((ok) => {
    execFile(
      'bash',
      [script, ...args],
      { env: { PATH: process.env.PATH, ...env }, timeout: 60_000 },
      (error, stdout, stderr) => ok({ code: error ? (error.code ?? 'timeout') : 0, stdout, stderr })
    );
  });
}

describe('fetch-video-tools.sh', { timeout: 120_000 }, () => {
  let server, home;
  before(async () => {
    server = await startServer();
    home = mkdtempSync(join(tmpdir(), 'keyloft-fetch-'));
  });
  after(() => server?.close());

  const envFor = (mode, extra = {}) => ({
    HOME: home,
    KEYLOFT_PROGRAM_DIR: join(home, 'no-program'),
    KEYLOFT_YTDLP_BASE_URL: `${server.base}/${mode}`,
    KEYLOFT_QJS_BASE_URL: `${server.base}/${mode}`,
    KEYLOFT_YTDLP_SHA256: sha(ytdlp),
    KEYLOFT_QJS_SHA256: sha(qjs),
    KEYLOFT_FETCH_STALL_SECONDS: '2',
    KEYLOFT_FETCH_MAX_SECONDS: '20',
    ...extra
  });

  test('a good fetch installs both, executable, and says where', async () => {
    const target = join(home, 'good');
    const run = await fetchTools(['--target', target], envFor('good'));
    assert.equal(run.code, 0, run.stderr);
    assert.deepEqual(readdirSync(target).sort(), ['qjs', 'yt-dlp']);
    assert.deepEqual(readFileSync(join(target, 'yt-dlp')), ytdlp);
    assert.deepEqual(readFileSync(join(target, 'qjs')), qjs);
    for (const name of ['qjs', 'yt-dlp']) assert.equal(statSync(join(target, name)).mode & 0o777, 0o755);
    assert.match(run.stdout, new RegExp(`installed yt-dlp 2026\\.08\\.19 as ${target}/yt-dlp`));
    assert.match(run.stdout, new RegExp(`installed qjs .* as ${target}/qjs`));
  });

  test('a link to a folder at either name is replaced, not followed; a real folder is refused', async () => {
    const target = join(home, 'linked');
    const elsewhere = join(home, 'elsewhere');
    mkdirSync(target);
    mkdirSync(elsewhere);
    symlinkSync(elsewhere, join(target, 'yt-dlp'));
    symlinkSync(elsewhere, join(target, 'qjs'));
    const run = await fetchTools(['--target', target], envFor('good'));
    assert.equal(run.code, 0, run.stderr);
    for (const [name, bytes] of [
      ['yt-dlp', ytdlp],
      ['qjs', qjs]
    ]) {
      assert.ok(lstatSync(join(target, name)).isFile(), `${name} is a file of its own`);
      assert.deepEqual(readFileSync(join(target, name)), bytes, name);
    }
    assert.deepEqual(readdirSync(elsewhere), [], 'nothing went into the linked folder');

    // A real folder cannot be replaced: refused before either name changes.
    const withFolder = join(home, 'with-folder');
    mkdirSync(join(withFolder, 'qjs'), { recursive: true });
    writeFileSync(join(withFolder, 'yt-dlp'), 'old yt-dlp');
    const refused = await fetchTools(['--target', withFolder], envFor('good'));
    assert.notEqual(refused.code, 0);
    assert.match(refused.stderr, new RegExp(`${withFolder}/qjs is a folder; .*nothing was installed`));
    assert.doesNotMatch(refused.stdout, /installed/);
    assert.equal(readFileSync(join(withFolder, 'yt-dlp'), 'utf8'), 'old yt-dlp');
    assert.deepEqual(readdirSync(withFolder).sort(), ['qjs', 'yt-dlp'], 'temporaries left');
  });

  test('without --target: binaries/ beside a writable installed program, else XDG_BIN_HOME, else ~/.local/bin', async () => {
    const program = join(home, 'program');
    mkdirSync(join(program, 'binaries'), { recursive: true });
    writeFileSync(join(program, 'keyloft'), '');
    chmodSync(join(program, 'keyloft'), 0o755);
    const xdg = join(home, 'xdg-bin');
    const cases = [
      [{ KEYLOFT_PROGRAM_DIR: program }, join(program, 'binaries')],
      [{ XDG_BIN_HOME: xdg }, xdg],
      [{ XDG_BIN_HOME: 'relative/bin' }, join(home, '.local/bin')]
    ];
    for (const [env, where] of cases) {
      const run = await fetchTools([], envFor('good', env));
      assert.equal(run.code, 0, run.stderr);
      assert.deepEqual(readFileSync(join(where, 'qjs')), qjs, JSON.stringify(env));
    }
  });

  test('a failed or altered download fails clearly and leaves the installed programs as they were', async () => {
    const cases = [
      [
        'wrong checksum of the second',
        'good',
        { KEYLOFT_QJS_SHA256: sha(Buffer.from('other')) },
        /qjs: checksum mismatch \(expected [0-9a-f]{64}, got [0-9a-f]{64}\)/
      ],
      ['cut-short file', 'short', {}, /yt-dlp: download failed: .*(transfer closed|end of response)/i],
      ['404', 'missing', {}, /yt-dlp: download failed: .*404/],
      ['stalled server', 'stall', {}, /yt-dlp: download failed: .*too slow/i],
      [
        'endless body',
        'endless',
        { KEYLOFT_FETCH_MAX_BYTES: String(1 << 20) },
        /yt-dlp: the download passed 1048576 bytes, more than any release of it/
      ],
      ['bad pinned hash', 'good', { KEYLOFT_YTDLP_SHA256: 'abc' }, /yt-dlp: the pinned SHA-256 is not 64 hex digits/]
    ];
    for (const [what, mode, env, message] of cases) {
      const target = join(home, `kept-${mode}-${cases.findIndex((c) => c[0] === what)}`);
      mkdirSync(target);
      writeFileSync(join(target, 'yt-dlp'), 'old yt-dlp');
      writeFileSync(join(target, 'qjs'), 'old qjs');
      const started = Date.now();
      const run = await fetchTools(['--target', target], envFor(mode, env));
      assert.notEqual(run.code, 0, `${what}: succeeded`);
      assert.match(run.stderr, message, what);
      assert.match(run.stderr, /nothing was installed|not 64 hex/, what);
      assert.deepEqual(readdirSync(target).sort(), ['qjs', 'yt-dlp'], `${what}: temporaries left`);
      assert.equal(readFileSync(join(target, 'yt-dlp'), 'utf8'), 'old yt-dlp', what);
      assert.equal(readFileSync(join(target, 'qjs'), 'utf8'), 'old qjs', what);
      assert.ok(Date.now() - started < 15_000, `${what}: took ${Date.now() - started} ms`);
    }
  });
});
