// Shared helpers for tests of the built pages in Debian's chromium.
import { execFileSync } from 'node:child_process';
import { createServer } from 'node:http';
import { readFile, stat } from 'node:fs/promises';
import { extname, join, normalize, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

export const BUILD_DIR = resolve(fileURLToPath(new URL('../build', import.meta.url)));

const MIME = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript',
  '.mjs': 'text/javascript',
  '.css': 'text/css',
  '.json': 'application/json',
  '.png': 'image/png',
  '.svg': 'image/svg+xml',
  '.woff2': 'font/woff2',
  '.txt': 'text/plain; charset=utf-8',
  '.mid': 'audio/midi',
  '.wasm': 'application/wasm',
  '.onnx': 'application/octet-stream',
  '.bin': 'application/octet-stream'
};

/**
 * Serves a folder on loopback: further folders under URL prefixes ({"/ort/": dir}) when `extra`
 * is an object, or fallback folders for what the first lacks when it is a list; resolves to
 * { url, close }.
 */
export async function serveDir(root = BUILD_DIR, extra = []) {
  const mounts = Array.isArray(extra) ? {} : extra;
  const fallbacks = Array.isArray(extra) ? extra : [];
  const server = createServer(async (req, res) => {
    let path = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    let dirs = [root, ...fallbacks];
    for (const [prefix, dir] of Object.entries(mounts)) {
      if (path.startsWith(prefix)) {
        dirs = [dir];
        path = `/${path.slice(prefix.length)}`;
        break;
      }
    }
    for (const dir of dirs) {
      let file = normalize(join(dir, path === '/' ? '/index.html' : path));
      if (!file.startsWith(dir)) {
        res.writeHead(403).end();
        return;
      }
      try {
        if ((await stat(file)).isDirectory()) file = join(file, 'index.html');
        const body = await readFile(file);
        res.writeHead(200, { 'content-type': MIME[extname(file)] ?? 'application/octet-stream' }).end(body);
        return;
      } catch {
        // try the next folder
      }
    }
    res.writeHead(404).end('not found');
  });
  await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
  const { port } = server.address();
  return { url: `http://127.0.0.1:${port}`, close: () => new Promise((ok) => server.close(ok)) };
}

/** Launches Debian's chromium headless, never a downloaded browser. */
export async function launchBrowser() {
  return chromium.launch({
    executablePath: process.env.CHROMIUM_PATH ?? '/usr/bin/chromium',
    headless: true,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync'
    ]
  });
}

/** Puts entries in the page's local storage before its first load only (a reload keeps what the page wrote). */
export function seedLocalStorage(page, entries) {
  return page.addInitScript((items) => {
    if (sessionStorage.getItem('seeded')) return;
    sessionStorage.setItem('seeded', '1');
    localStorage.clear();
    for (const [k, v] of Object.entries(items)) localStorage.setItem(k, v);
  }, entries);
}

/** Writes a 16-bit mono 44100 Hz WAV of a sine at half scale, with silence before and after (seconds). */
export function soxTone(path, { seconds, freq, before = 0, after = 0 }) {
  execFileSync('sox', [
    '-n',
    '-r',
    '44100',
    '-c',
    '1',
    '-b',
    '16',
    path,
    'synth',
    String(seconds),
    'sine',
    String(freq),
    'vol',
    '0.5',
    'pad',
    String(before),
    String(after)
  ]);
}
