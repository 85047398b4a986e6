// The update check, download and hand-off through the About section of the real window, with the
// manifest and the update file served by a loopback server of this test and a fake xdg-open early
// in PATH (the desktop's handler for the file runs it) that records the path it was given.
// Screenshots of the About section go to KEYLOFT_SHOTS_DIR when it is set.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { appendFileSync, chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { WindowSession } from './harness.mjs';

// The address the test build of the pages has for the manifest (scripts/test.sh).
const BUILT_MANIFEST_URL = 'http://127.0.0.1:9/downloads';
const FILE_NAME = 'keyloft-standalone-99.0.0-linux-x86_64.bin';
const update = Buffer.alloc(4_000_000).map((_, i) => (i * 13 + (i >> 9)) % 256);
const sha = createHash('sha256').update(update).digest('hex');
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const shots = process.env.KEYLOFT_SHOTS_DIR;

function startServer() {
  const server = createServer((req, res) => {
    res.setHeader('Access-Control-Allow-Origin', '*');
    const path = new URL(req.url, 'http://x').pathname;
    if (path === '/downloads.json') {
      // Absolute: a relative address would resolve against the built manifest address, not this server.
      const base = `http://127.0.0.1:${server.address().port}`;
      const leaf = { url: `${base}/files/${FILE_NAME}`, version: '99.0.0', sha256: sha, bytes: update.length };
      return res.end(JSON.stringify({ tracks: { release: { variants: { standalone: { linux: { x86_64: leaf } } } } } }));
    }
    if (path === `/files/${FILE_NAME}`) {
      // Slow enough to see the progress bar and to cancel.
      res.writeHead(200, { 'Content-Length': update.length });
      let at = 0;
      const next = () => {
        if (res.destroyed) return;
        if (at >= update.length) return res.end();
        res.write(update.subarray(at, at + 16384));
        at += 16384;
        setTimeout(next, 50);
      };
      return next();
    }
    res.writeHead(404).end();
  });
  return new Promise((ok) => server.listen(0, '127.0.0.1', () => ok(server)));
}

// A desktop entry for update files that runs `xdg-open`, found first in PATH as the fake.
function fakeOpener(dir, record) {
  const bin = join(dir, 'bin');
  mkdirSync(bin, { recursive: true });
  writeFileSync(join(bin, 'xdg-open'), `#!/bin/sh\nprintf '%s\\n' "$1" >> '${record}'\n`);
  chmodSync(join(bin, 'xdg-open'), 0o755);
  return (home) => {
    writeFileSync(
      join(home, 'data', 'applications', 'keyloft-test-installer.desktop'),
      '[Desktop Entry]\nType=Application\nName=Test installer\nExec=xdg-open %f\n' +
        'MimeType=application/octet-stream;application/x-executable;\nNoDisplay=true\n'
    );
    appendFileSync(
      join(home, 'config', 'mimeapps.list'),
      'application/octet-stream=keyloft-test-installer.desktop\napplication/x-executable=keyloft-test-installer.desktop\n'
    );
  };
}

describe('update through the About section', { timeout: 300_000 }, () => {
  let app, server, dir, record, base;
  before(async () => {
    server = await startServer();
    base = `http://127.0.0.1:${server.address().port}`;
    dir = mkdtempSync(join(tmpdir(), 'keyloft-update-'));
    record = join(dir, 'opened.txt');
    const setup = fakeOpener(dir, record);
    app = await WindowSession.start({ env: { PATH: `${join(dir, 'bin')}:${process.env.PATH}` }, setup });
    if (shots) mkdirSync(shots, { recursive: true });
  });
  after(async () => {
    await app?.stop();
    server?.closeAllConnections?.();
    server?.close();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  const updates = () => join(app.home, 'cache', 'com.keyloft.app', 'updates');
  const opened = () => (existsSync(record) ? readFileSync(record, 'utf8').split('\n').filter(Boolean) : []);
  const shot = async (name) => {
    if (!shots) return;
    await sleep(300);
    writeFileSync(join(shots, `${name}.png`), Buffer.from(await app.screenshot(), 'base64'));
  };
  const text = (css) => app.script(`return document.querySelector(${JSON.stringify(css)})?.textContent?.trim() ?? null`);
  // `prefix`: the button's name may go on (a list entry with its description, or the settings
  // button's ", Update available" once the start-up check has found one).
  const clickButton = (name, prefix = false) =>
    app.script(
      `const want = ${JSON.stringify(name)};
       const b = [...document.querySelectorAll('button')].find((x) => {
         const t = (x.getAttribute('aria-label') || x.textContent).trim();
         return !x.disabled && (t === want || (${prefix} && t.startsWith(want)));
       });
       if (!b) return false; b.click(); return true;`
    );

  // Loads the page in a theme and UI form, points the built manifest address at this test's
  // server, and opens the About section.
  async function openAbout(theme, form) {
    await app.script(
      `localStorage.setItem("keyloft.settings", JSON.stringify({ theme: "${theme}" }));
       window.__keyloftLeaving = true;
       location.search = "?ui=${form}&theme=${theme}"; return true`
    );
    // The next document, not the one still showing while the navigation starts.
    await app.waitFor(() =>
      app.script('return !window.__keyloftLeaving && document.querySelector("#app")?.dataset.ready === "1"')
    );
    await app.script(
      `const real = window.fetch.bind(window);
       window.fetch = (input, init) => real(String(input).startsWith(${JSON.stringify(BUILT_MANIFEST_URL)}) ? ${JSON.stringify(base + '/downloads.json')} : input, init);
       return true`
    );
    await app.waitFor(() =>
      app.script(`const b = document.querySelector('button.settings-entry'); if (b) b.click(); return !!b;`).then((ok) => ok || clickButton('Settings', true))
    );
    await app.waitFor(() =>
      app.script(`const b = document.querySelector('#settings-nav-about'); if (b) b.click(); return !!b;`).then((ok) => ok || clickButton('About', true))
    );
    await app.waitFor(async () => (await text('.track-select [role=status]')) === 'Update available: 99.0.0');
  }

  async function startDownload() {
    await app.waitFor(() => clickButton('Update 99.0.0'));
    await app.waitFor(() => app.script('return Number(document.querySelector("progress.progress-bar")?.value) > 0'));
  }

  async function cancelDownload() {
    assert.equal(await clickButton('Cancel'), true);
    await app.waitFor(async () => (await text('.track-select [role=status]')) === 'Download cancelled');
  }

  test('check, watch the progress, cancel one download, complete another and hand it off', async () => {
    await openAbout('light', 'desktop');
    await shot('light-desktop-about-available');
    await startDownload();
    await shot('light-desktop-about-downloading');
    await cancelDownload();
    assert.equal(existsSync(join(updates(), FILE_NAME)), false, 'a cancelled download leaves no file');
    assert.deepEqual(opened(), []);

    await app.waitFor(() => clickButton('Update 99.0.0'));
    await app.waitFor(() => opened().length === 1, 60_000);
    assert.deepEqual(opened(), [join(updates(), FILE_NAME)]);
    assert.deepEqual(readFileSync(join(updates(), FILE_NAME)), update);
    await app.waitFor(async () => (await text('.track-select [role=status]')) === 'Opening downloaded update…');
  });

  test('the About section with an update and while downloading, in both themes and forms', async () => {
    for (const [theme, form] of [
      ['dark', 'desktop'],
      ['light', 'mobile'],
      ['dark', 'mobile']
    ]) {
      await openAbout(theme, form);
      await shot(`${theme}-${form}-about-available`);
      await startDownload();
      await shot(`${theme}-${form}-about-downloading`);
      await cancelDownload();
    }
    assert.equal(opened().length, 1, 'only the completed download was handed off');
  });
});
