// The development build (scripts/dev.sh, KEYLOFT_DEV_PAGES): its window loads the pages from the
// page development server's loopback address, here a stand-in server on a free port built into
// the program, and those pages get the same bridge the embedded pages get; a build without the
// option shows its embedded pages and asks the development address for nothing.
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { ownHomeEnv, repoRoot, WindowSession } from './harness.mjs';

const devBinary = join(repoRoot, 'apps/app/native/build-dev/keyloft');
const version = JSON.parse(readFileSync(join(repoRoot, 'apps/app/package.json'), 'utf8')).version;
// The development address of a build without another port given.
const DEFAULT_DEV_PORT = 1420;

// The page calls one command and reads one slice of a file route, then posts what it got back.
const PAGE = `<!doctype html><title>stand-in</title><script type="module">
  const report = (body) => fetch('/result', { method: 'POST', body: JSON.stringify(body) });
  const bridge = window.__KEYLOFT_INTERNALS__;
  const settle = (p) => p.then((value) => ({ value }), (error) => ({ error: String(error) }));
  if (!bridge) {
    report({ bridge: false });
  } else {
    const slice = (s) => ({ status: s.status, range: s.range, text: new TextDecoder().decode(s.bytes) });
    report({
      bridge: true,
      version: await settle(bridge.invoke('plugin:app|version')),
      slice: await settle(bridge.fetchFileSlice('/__keyloft__/file/youtube-audio/clip', 0).then(slice))
    });
  }
</script>`;

// A stand-in for the page development server: serves the page at "/", records every request and
// resolves `result` with what the page posts.
function startStandIn(port = 0) {
  const requests = [];
  let deliver;
  const result = new Promise((ok) => (deliver = ok));
  const server = createServer((req, res) => {
    requests.push(`${req.method} ${req.url}`);
    if (req.method === 'POST' && req.url === '/result') {
      let body = '';
      req.on('data', (d) => (body += d));
      req.on('end', () => {
        res.writeHead(204).end();
        deliver(JSON.parse(body));
      });
      return;
    }
    if (req.url === '/') return res.writeHead(200, { 'Content-Type': 'text/html' }).end(PAGE);
    res.writeHead(404).end();
  });
  return new Promise((ok, fail) => {
    server.once('error', fail);
    server.listen(port, '127.0.0.1', () =>
      ok({ port: server.address().port, requests, result, close: () => server.close() })
    );
  });
}

function run(cmd, args, options = {}) {
  return new Promise((ok) =>
    execFile(cmd, args, { timeout: 900_000, maxBuffer: 64 << 20, ...options }, (error, stdout, stderr) =>
      ok({ code: error ? (error.code ?? 'timeout') : 0, stdout, stderr })
    )
  );
}

function withTimeout(promise, ms, what) {
  let timer;
  return Promise.race([
    promise,
    new Promise((_, reject) => (timer = setTimeout(() => reject(new Error(`${what} timed out after ${ms} ms`)), ms)))
  ]).finally(() => clearTimeout(timer));
}

describe('development build', { timeout: 1_200_000 }, () => {
  let standIn, home;
  before(async () => {
    standIn = await startStandIn();
    home = mkdtempSync(join(tmpdir(), 'keyloft-dev-'));
    // The program built for this port: a changed port rebuilds one file of the development tree.
    const built = await run(join(repoRoot, 'scripts/dev.sh'), ['--build-only'], {
      env: { ...process.env, KEYLOFT_DEV_PORT: String(standIn.port) }
    });
    assert.equal(built.code, 0, built.stdout + built.stderr);
  });
  after(() => {
    standIn?.close();
    if (home) rmSync(home, { recursive: true, force: true });
  });

  test('loads its pages from the development address, where the bridge answers them', async () => {
    const audio = join(home, 'cache/com.keyloft.app/youtube-audio/clip');
    mkdirSync(audio, { recursive: true });
    writeFileSync(join(audio, 'audio.wav'), 'RIFF!');
    const program = spawn(
      'xvfb-run',
      ['-a', '-s', '-screen 0 1280x800x24 -nolisten tcp', 'dbus-run-session', '--', devBinary],
      {
        detached: true,
        stdio: ['ignore', 'ignore', 'pipe'],
        env: ownHomeEnv(home)
      }
    );
    let stderr = '';
    program.stderr.on('data', (d) => (stderr += d));
    try {
      const got = await withTimeout(standIn.result, 90_000, 'the page report').catch((e) => {
        throw new Error(`${e.message}; requests: ${standIn.requests.join(', ')}; program: ${stderr}`);
      });
      assert.deepEqual(got, {
        bridge: true,
        version: { value: version },
        slice: { value: { status: 206, range: 'bytes 0-4/5', text: 'RIFF!' } }
      });
      assert.equal(standIn.requests[0], 'GET /');
    } finally {
      try {
        process.kill(-program.pid, 'SIGTERM');
      } catch {}
    }
  });

  test('a build without the option shows its embedded pages and never asks the development address', async (t) => {
    const listening = await startStandIn(DEFAULT_DEV_PORT).catch(() => null);
    if (!listening) return t.skip(`port ${DEFAULT_DEV_PORT} is in use here`);
    const app = await WindowSession.start();
    try {
      assert.equal(await app.script('return location.href'), 'keyloft://localhost/');
      const answered = await app.run('return await window.__KEYLOFT_INTERNALS__.invoke("plugin:app|version")');
      assert.deepEqual(answered, { value: version });
      await new Promise((r) => setTimeout(r, 2000));
      assert.deepEqual(listening.requests, []);
    } finally {
      await app.stop();
      listening.close();
    }
  });
});
