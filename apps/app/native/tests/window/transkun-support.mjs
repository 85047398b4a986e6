// Shared by the Transkun window test and the bridge benchmark: the shell's commands from the
// page, and a home whose model cache is filled.
import { execFileSync } from 'node:child_process';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { repoRoot } from './harness.mjs';

const app = join(repoRoot, 'apps/app');

export const invoke = (session, cmd, args = {}) =>
  session.run(`return await window.__KEYLOFT_INTERNALS__.invoke(${JSON.stringify(cmd)}, ${JSON.stringify(args)})`);

/** A home folder whose model cache already holds the six stand-in files. */
export function homeWithModel() {
  const home = mkdtempSync(join(tmpdir(), 'keyloft-window-'));
  const model = join(home, 'cache', 'com.keyloft.app', 'amt-engines', 'transkun');
  execFileSync('/usr/bin/python3', [join(app, 'e2e/transkun/make_model.py'), model]);
  return { home, model };
}
