// Window-test harness: a private Xvfb, a private session bus, WebKitWebDriver
// on a free loopback port, and a small WebDriver client driving the
// automation build of keyloft.
import { spawn } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, join, relative, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
export const repoRoot = resolve(here, '../../../../..');
export const pagesDir = join(repoRoot, 'apps/app/build');
export const automationBinary =
  process.env.KEYLOFT_AUTOMATION_BIN || join(repoRoot, 'apps/app/native/build-automation/keyloft');

const STEP_TIMEOUT_MS = 30_000;

// The whole environment of a program started outside WebDriver with a home of its own.
export function ownHomeEnv(home) {
  return {
    PATH: process.env.PATH,
    HOME: home,
    XDG_CACHE_HOME: join(home, 'cache'),
    XDG_CONFIG_HOME: join(home, 'config'),
    XDG_DATA_HOME: join(home, 'data'),
    NO_AT_BRIDGE: '1'
  };
}

function withTimeout(promise, ms, what) {
  let timer;
  return Promise.race([
    promise,
    new Promise((_, reject) => {
      timer = setTimeout(() => reject(new Error(`${what} timed out after ${ms} ms`)), ms);
    })
  ]).finally(() => clearTimeout(timer));
}

function freePort() {
  return new Promise((ok, fail) => {
    const server = createServer();
    server.once('error', fail);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => ok(port));
    });
  });
}

function killGroup(child) {
  if (!child || child.exitCode !== null || child.signalCode !== null) return Promise.resolve();
  return new Promise((ok) => {
    const timer = setTimeout(() => {
      try { process.kill(-child.pid, 'SIGKILL'); } catch {}
      ok();
    }, 3000);
    child.once('exit', () => {
      clearTimeout(timer);
      ok();
    });
    try { process.kill(-child.pid, 'SIGTERM'); } catch { clearTimeout(timer); ok(); }
  });
}

// The first line a starting helper writes to its fd 3 (bounded).
function firstLineOnFd3(child, name) {
  let stderr = '';
  child.stderr.on('data', (d) => (stderr += d));
  return withTimeout(
    new Promise((ok, fail) => {
      let text = '';
      child.stdio[3].on('data', (d) => {
        text += d;
        if (text.includes('\n')) ok(text.trim());
      });
      child.once('error', fail);
      child.once('exit', (code) => fail(new Error(`${name} exited (${code}): ${stderr}`)));
    }),
    STEP_TIMEOUT_MS,
    `starting ${name}`
  );
}

// Xvfb picks a free display number itself and writes it to the given fd.
async function startXvfb() {
  const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1280x800x24', '-nolisten', 'tcp'], {
    detached: true,
    stdio: ['ignore', 'ignore', 'pipe', 'pipe']
  });
  const display = `:${await firstLineOnFd3(xvfb, 'Xvfb')}`;
  return { process: xvfb, display };
}

// A session bus of the test's own, in a process group of its own. Without
// it, GIO would start one with dbus-launch (where dbus-x11 is installed)
// inside the program's group, which then never empties when the window
// closes; nor should a test reach the desktop's real session bus.
async function startSessionBus() {
  const dir = mkdtempSync(join(tmpdir(), 'keyloft-bus-'));
  const config = join(dir, 'session-bus.conf');
  writeFileSync(
    config,
    `<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=${join(dir, 'session-bus')}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
`
  );
  const bus = spawn('dbus-daemon', [`--config-file=${config}`, '--nofork', '--nopidfile', '--print-address=3'], {
    detached: true,
    stdio: ['ignore', 'ignore', 'pipe', 'pipe']
  });
  const address = await firstLineOnFd3(bus, 'dbus-daemon').catch(async (e) => {
    await killGroup(bus);
    rmSync(dir, { recursive: true, force: true });
    throw e;
  });
  return { process: bus, address, dir };
}

async function waitForDriver(base, driver) {
  const deadline = Date.now() + STEP_TIMEOUT_MS;
  while (Date.now() < deadline) {
    if (driver.exitCode !== null) throw new Error('WebKitWebDriver exited early');
    try {
      const r = await fetch(`${base}/status`, { signal: AbortSignal.timeout(1000) });
      if (r.ok) return;
    } catch {}
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error('WebKitWebDriver did not come up');
}

export class WindowSession {
  // `home`: reuse a folder of an earlier session (its data and cache dirs).
  // `env`: extra environment for the program (e.g. a private ALSA configuration).
  // `binary`, `args`, `ready`: another WebKitGTK program under automation and the page check
  // that says it has started (the start-up benchmark compares a bare window with ours).
  // `setup(home)`: runs after the fake desktop handlers are written, before the program starts.
  // `beforeLaunch(session)`: awaited once the screen and the driver are up, right before the program
  // starts (a benchmark starts watching the screen and the driver's processes there).
  static async start({ home, env = {}, binary = automationBinary, args = [], ready, setup, beforeLaunch } = {}) {
    if (!existsSync(binary)) {
      throw new Error(`automation build missing: ${binary} (build with -DKEYLOFT_AUTOMATION=ON)`);
    }
    const self = new WindowSession();
    self.home = home ?? mkdtempSync(join(tmpdir(), 'keyloft-window-'));
    try {
      self.installFakeBrowser();
      setup?.(self.home);
      self.xvfb = await startXvfb();
      self.sessionBus = await startSessionBus();
      const port = await freePort();
      self.base = `http://127.0.0.1:${port}`;
      self.driverLog = '';
      self.driver = spawn('WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1'], {
        detached: true,
        stdio: ['ignore', 'pipe', 'pipe'],
        env: {
          ...process.env,
          DISPLAY: self.xvfb.display,
          WAYLAND_DISPLAY: '',
          DBUS_SESSION_BUS_ADDRESS: self.sessionBus.address,
          HOME: self.home,
          XDG_DATA_HOME: join(self.home, 'data'),
          XDG_CACHE_HOME: join(self.home, 'cache'),
          XDG_CONFIG_HOME: join(self.home, 'config'),
          NO_AT_BRIDGE: '1',
          ...env
        }
      });
      self.driver.stdout.on('data', (d) => (self.driverLog += d));
      self.driver.stderr.on('data', (d) => (self.driverLog += d));
      await waitForDriver(self.base, self.driver);
      await beforeLaunch?.(self);
      self.requestedAt = performance.now();
      const created = await self.request('POST', '/session', {
        capabilities: {
          alwaysMatch: { 'webkitgtk:browserOptions': { binary, args } }
        }
      });
      self.id = created.sessionId;
      await self.waitFor(
        ready ? () => ready(self) :
          (() => self.script("return document.readyState === \"complete\" && typeof window.__KEYLOFT_INTERNALS__ === \"object\""))
      );
      return self;
    } catch (e) {
      await self.stop();
      throw new Error(`${e.message}\n${self.driverLog ?? ''}`);
    }
  }

  // A desktop handler for web and mail links that only records what it was
  // asked to open, so link hand-off is observable and nothing real starts.
  installFakeBrowser() {
    this.openedLog = join(this.home, 'opened.txt');
    const script = join(this.home, 'fake-browser.sh');
    writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${this.openedLog}'\n`);
    chmodSync(script, 0o755);
    mkdirSync(join(this.home, 'data', 'applications'), { recursive: true });
    mkdirSync(join(this.home, 'config'), { recursive: true });
    const schemes = ['http', 'https', 'mailto', 'tel'];
    writeFileSync(
      join(this.home, 'data', 'applications', 'keyloft-test-browser.desktop'),
      `[Desktop Entry]\nType=Application\nName=Test browser\nExec=${script} %u\n` +
        `MimeType=${schemes.map((s) => `x-scheme-handler/${s};`).join('')}\n`
    );
    writeFileSync(
      join(this.home, 'config', 'mimeapps.list'),
      '[Default Applications]\n' + schemes.map((s) => `x-scheme-handler/${s}=keyloft-test-browser.desktop\n`).join('')
    );
  }

  // Links the desktop handler was asked to open so far.
  openedLinks() {
    return existsSync(this.openedLog) ? readFileSync(this.openedLog, 'utf8').split('\n').filter(Boolean) : [];
  }

  async request(method, path, body) {
    const response = await withTimeout(
      fetch(`${this.base}${path}`, {
        method,
        headers: body ? { 'Content-Type': 'application/json' } : {},
        body: body ? JSON.stringify(body) : undefined
      }),
      STEP_TIMEOUT_MS,
      `${method} ${path}`
    );
    const json = await response.json();
    if (!response.ok) throw new Error(`${method} ${path}: ${JSON.stringify(json.value ?? json)}`);
    return json.value;
  }

  session(path) {
    return `/session/${this.id}${path}`;
  }

  // Runs a function body in the page; `return` gives the result.
  script(body, ...args) {
    return this.request('POST', this.session('/execute/sync'), { script: body, args });
  }

  // Runs an async function body in the page and waits for its result
  // (errors come back as { error }).
  run(body, ...args) {
    const wrapped = `const done = arguments[arguments.length - 1];
      (async (...args) => { ${body} })(...Array.prototype.slice.call(arguments, 0, -1))
        .then((value) => done({ value }), (e) => done({ error: typeof e === 'string' ? e : String(e && e.message || e) }));`;
    return this.request('POST', this.session('/execute/async'), { script: wrapped, args });
  }

  title() {
    return this.request('GET', this.session('/title'));
  }

  windowRect() {
    return this.request('GET', this.session('/window/rect'));
  }

  async click(css) {
    const found = await this.request('POST', this.session('/element'), { using: 'css selector', value: css });
    const id = Object.values(found)[0];
    return this.request('POST', this.session(`/element/${id}/click`), {});
  }

  // Finds one element by XPath (e.g. a button by its text) and clicks it.
  async clickXPath(xpath) {
    const found = await this.request('POST', this.session('/element'), { using: 'xpath', value: xpath });
    const id = Object.values(found)[0];
    return this.request('POST', this.session(`/element/${id}/click`), {});
  }

  // Types into an element as a user would (focus, then key presses).
  async type(css, text) {
    const found = await this.request('POST', this.session('/element'), { using: 'css selector', value: css });
    const id = Object.values(found)[0];
    return this.request('POST', this.session(`/element/${id}/value`), { text });
  }

  screenshot() {
    return this.request('GET', this.session('/screenshot'));
  }

  async waitFor(check, ms = STEP_TIMEOUT_MS, pollMs = 100) {
    const deadline = Date.now() + ms;
    for (;;) {
      try {
        const v = await check();
        if (v) return v;
      } catch (e) {
        if (Date.now() > deadline) throw e;
      }
      if (Date.now() > deadline) throw new Error('condition not met in time');
      await new Promise((r) => setTimeout(r, pollMs));
    }
  }

  // Closes the window as a user would and waits until the program (and its
  // web processes) have ended by themselves.
  async closeWindow() {
    try {
      await this.request('DELETE', this.session('/window'));
    } catch {}
    await this.waitFor(() => this.#groupMembers().length <= 1, 15_000);
  }

  // Ends the program's web processes as a crash or the out-of-memory killer
  // would; returns how many there were.
  killWebProcesses() {
    let killed = 0;
    for (const pid of this.#groupMembers()) {
      try {
        if (!readFileSync(`/proc/${pid}/comm`, 'utf8').startsWith('WebKitWebProces')) continue;
        process.kill(pid, 'SIGKILL');
        killed += 1;
      } catch {}
    }
    return killed;
  }

  programRunning() {
    return this.#groupMembers().some((pid) => {
      try {
        return readFileSync(`/proc/${pid}/comm`, 'utf8').trim() === 'keyloft';
      } catch {
        return false;
      }
    });
  }

  // The program's processes with their command names ("keyloft", "WebKitWebProces", ...).
  processes() {
    return this.#groupMembers().flatMap((pid) => {
      try {
        return [{ pid, comm: readFileSync(`/proc/${pid}/comm`, 'utf8').trim() }];
      } catch {
        return [];
      }
    });
  }

  // Processes in the driver's process group (the driver, the program and its helpers).
  #groupMembers() {
    const members = [];
    for (const pid of readdirSync('/proc')) {
      if (!/^\d+$/.test(pid)) continue;
      try {
        const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
        const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
        if (Number(fields[2]) === this.driver.pid && fields[0] !== 'Z') members.push(Number(pid));
      } catch {}
    }
    return members;
  }

  async stop({ keepHome = false } = {}) {
    if (this.id) {
      try {
        await withTimeout(fetch(`${this.base}/session/${this.id}`, { method: 'DELETE' }), 10_000, 'closing session');
      } catch {}
      this.id = undefined;
    }
    await killGroup(this.driver);
    await killGroup(this.xvfb?.process);
    await killGroup(this.sessionBus?.process);
    if (this.sessionBus) rmSync(this.sessionBus.dir, { recursive: true, force: true });
    if (this.home && !keepHome) rmSync(this.home, { recursive: true, force: true });
  }
}

// A private ALSA configuration (the system's, then `body`) for the program's `env`.
export function alsaConfig(dir, body) {
  const path = join(dir, 'asound.conf');
  writeFileSync(path, `</usr/share/alsa/alsa.conf>\n${body}`);
  return { ALSA_CONFIG_PATH: path };
}

// A private ALSA default that writes whatever is played to `file`, 16-bit stereo at 48 kHz.
export function alsaToFile(dir, file = join(dir, 'out.raw')) {
  return alsaConfig(
    dir,
    `pcm.!default { type plug slave { pcm { type file slave.pcm "null" file "${file}" format "raw" } format S16_LE rate 48000 channels 2 } }\n`
  );
}

// Every file of the pages' build output, as the asset table's paths.
export function pageFiles(dir = pagesDir) {
  const out = [];
  const walk = (d) => {
    for (const name of readdirSync(d)) {
      const full = join(d, name);
      if (statSync(full).isDirectory()) walk(full);
      else out.push('/' + relative(dir, full).split('\\').join('/'));
    }
  };
  walk(dir);
  return out.sort();
}
