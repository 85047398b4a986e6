// Our fake BlueZ (ble-plugin/tests/fake_bluez.py) on a private dbus-daemon, for the window
// tests: `cmd` sends one JSON command and resolves to its answer; `stop` ends both by pid.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

import { repoRoot } from './harness.mjs';

const FAKE = join(repoRoot, 'apps/app/native/ble-plugin/tests/fake_bluez.py');
export const MIDI_SERVICE = '03b80e5a-ede8-4b33-a751-6ce34ec4c700';
export const MIDI_CHAR = '7772e5db-3868-4112-a1a9-f2669d106bf3';
const sleep = (ms) => new Promise((ok) => setTimeout(ok, ms));

export async function until(what, probe, ms = 10_000) {
  const end = Date.now() + ms;
  for (;;) {
    const got = await probe();
    if (got) return got;
    if (Date.now() > end) throw new Error(`${what}: not in time`);
    await sleep(50);
  }
}

export async function startFakeBluez(dir) {
  const socket = join(dir, 'bus');
  const address = `unix:path=${socket}`;
  writeFileSync(
    join(dir, 'bus.conf'),
    `<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>session</type><listen>${address}</listen><auth>EXTERNAL</auth>
<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy></busconfig>`
  );
  const daemon = spawn('dbus-daemon', [`--config-file=${join(dir, 'bus.conf')}`, '--nofork', '--nopidfile'], { stdio: 'ignore' });
  await until('dbus-daemon', () => existsSync(socket), 5000);
  const fake = spawn('/usr/bin/python3', [FAKE, address], { stdio: ['pipe', 'pipe', 'inherit'] });
  let buffer = '';
  const waiting = [];
  fake.stdout.on('data', (d) => {
    buffer += d;
    let nl;
    while ((nl = buffer.indexOf('\n')) >= 0) {
      const line = buffer.slice(0, nl);
      buffer = buffer.slice(nl + 1);
      waiting.shift()?.(line);
    }
  });
  const nextLine = () =>
    Promise.race([
      new Promise((ok) => waiting.push(ok)),
      sleep(15_000).then(() => { throw new Error('fake BlueZ did not answer'); })
    ]);
  assert.equal(await nextLine(), 'ready');
  const cmd = async (request) => {
    const answer = nextLine();
    fake.stdin.write(JSON.stringify(request) + '\n');
    const got = JSON.parse(await answer);
    if (got.error) throw new Error(got.error);
    return got;
  };
  const stop = () => {
    for (const child of [fake, daemon]) {
      try { process.kill(child.pid, 'SIGTERM'); } catch {}
    }
  };
  return { address, cmd, stop };
}
