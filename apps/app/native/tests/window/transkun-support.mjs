// Shared by the Transkun window test and the bridge benchmark: the test page's entry as one
// script, a loopback server for ONNX Runtime's files, and a home whose model cache is filled.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { extname, join } from 'node:path';

import { repoRoot } from './harness.mjs';
import { pageEntryScript } from './page-entry.mjs';

const app = join(repoRoot, 'apps/app');

export const invoke = (session, cmd, args = {}) =>
  session.run(`return await window.__KEYLOFT_INTERNALS__.invoke(${JSON.stringify(cmd)}, ${JSON.stringify(args)})`);

/** The Transkun test page's entry as one script that sets `window.transkun`. */
export function transkunPageScript() {
  return pageEntryScript('e2e/transkun/main.ts', 'keyloftTranskun');
}

/** Serves ONNX Runtime's files and the test audio to the window, which runs under its own origin. */
export async function serveFiles(mounts) {
  const server = createServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    const [prefix, dir] = Object.entries(mounts).find(([p]) => path.startsWith(p)) ?? [];
    const cors = { 'Access-Control-Allow-Origin': '*' };
    try {
      if (!prefix || path.includes('..')) throw new Error('not found');
      const body = readFileSync(join(dir, path.slice(prefix.length)));
      const type = extname(path) === '.wasm' ? 'application/wasm' : extname(path) === '.mjs' ? 'text/javascript' : 'application/octet-stream';
      res.writeHead(200, { ...cors, 'Content-Type': type }).end(body);
    } catch {
      res.writeHead(404, cors).end();
    }
  });
  await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
  return { url: `http://127.0.0.1:${server.address().port}`, close: () => new Promise((ok) => server.close(ok)) };
}

/** A home folder whose model cache already holds the six stand-in files. */
export function homeWithModel() {
  const home = mkdtempSync(join(tmpdir(), 'keyloft-window-'));
  const model = join(home, 'cache', 'com.keyloft.app', 'amt-engines', 'transkun');
  execFileSync('/usr/bin/python3', [join(app, 'e2e/transkun/make_model.py'), model]);
  return { home, model };
}
