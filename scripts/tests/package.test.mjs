// The Debian package as `make package` builds it (scripts/package.sh: the pages, the Release tree
// apps/app/native/build-release, the package), unpacked into a temporary root: its files, its
// desktop entry, lintian's verdict, dpkg installing and removing it on a root of its own, the
// packaged program opening its window under its own display and session bus, and the video
// commands of the program finding stand-in tools in the binaries/ folder beside it. The pages are
// built to talk only to loopback, as for every test.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import {
  chmodSync,
  copyFileSync,
  lstatSync,
  mkdirSync,
  mkdtempSync,
  readdirSync,
  readFileSync,
  readlinkSync,
  realpathSync,
  rmSync,
  symlinkSync,
  writeFileSync
} from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { automationBinary, ownHomeEnv, repoRoot, WindowSession } from '../../apps/app/native/tests/window/harness.mjs';

const fakeYtdlp = join(repoRoot, 'apps/app/native/src/video/youtube_fetch/tests/fixtures/fake-yt-dlp');
const ICON_SIZES = [16, 24, 32, 48, 64, 128, 256, 512];

function run(cmd, args, options = {}) {
  return new Promise((ok) =>
    execFile(cmd, args, { timeout: 120_000, maxBuffer: 16 << 20, ...options }, (error, stdout, stderr) =>
      ok({ code: error ? (error.code ?? 'timeout') : 0, stdout, stderr })
    )
  );
}

// A Release build of the program from scratch takes minutes; on a busy two-core machine many.
const BUILD_MS = 1_800_000;

describe('Debian package', { timeout: BUILD_MS + 300_000 }, () => {
  let work, deb, root;
  before(
    async () => {
      work = mkdtempSync(join(tmpdir(), 'keyloft-package-'));
      const env = { ...process.env, KEYLOFT_PACKAGE_OUT: join(work, 'out') };
      delete env.KEYLOFT_PACKAGE_BUILD_DIR;
      Object.assign(env, {
        VITE_API_BASE: 'http://127.0.0.1:9',
        VITE_DOWNLOADS_URL: 'http://127.0.0.1:9/downloads'
      });
      const built = await run(join(repoRoot, 'scripts/package.sh'), [], { env, timeout: BUILD_MS });
      assert.equal(built.code, 0, built.stdout + built.stderr);
      deb = join(
        work,
        'out',
        readdirSync(join(work, 'out')).find((f) => f.endsWith('_amd64.deb'))
      );
      root = join(work, 'root');
      const unpacked = await run('dpkg-deb', ['-x', deb, root]);
      assert.equal(unpacked.code, 0, unpacked.stderr);
    },
    { timeout: BUILD_MS + 60_000 }
  );
  after(() => work && rmSync(work, { recursive: true, force: true }));

  test('holds the program, its binaries/ folder, the fetch script, desktop entry and icons', async () => {
    const lib = join(root, 'usr/lib/keyloft');
    assert.equal(lstatSync(join(lib, 'keyloft')).mode & 0o777, 0o755);
    assert.equal(readlinkSync(join(root, 'usr/bin/keyloft')), '../lib/keyloft/keyloft');
    assert.equal(realpathSync(join(root, 'usr/bin/keyloft')), join(lib, 'keyloft'));
    // ffmpeg is Debian's; yt-dlp and qjs come only from the fetch script.
    assert.deepEqual(readdirSync(join(lib, 'binaries')), ['ffmpeg']);
    assert.equal(readlinkSync(join(lib, 'binaries/ffmpeg')), '../../../bin/ffmpeg');
    assert.equal(lstatSync(join(lib, 'fetch-video-tools')).mode & 0o777, 0o755);

    const desktop = join(root, 'usr/share/applications/keyloft.desktop');
    const valid = await run('desktop-file-validate', [desktop]);
    assert.equal(valid.code, 0, valid.stdout + valid.stderr);
    assert.equal(valid.stdout + valid.stderr, '', 'desktop-file-validate has remarks');
    assert.match(readFileSync(desktop, 'utf8'), /^Exec=keyloft$/m);
    assert.match(readFileSync(desktop, 'utf8'), /^Icon=keyloft$/m);

    for (const size of ICON_SIZES) {
      const png = readFileSync(join(root, `usr/share/icons/hicolor/${size}x${size}/apps/keyloft.png`));
      assert.equal(png.subarray(1, 4).toString(), 'PNG');
      assert.deepEqual([png.readUInt32BE(16), png.readUInt32BE(20)], [size, size], `${size} px icon`);
    }

    const fields = (await run('dpkg-deb', ['-f', deb, 'Package', 'Version', 'Architecture', 'Depends'])).stdout;
    assert.match(fields, /^Package: keyloft$/m);
    assert.match(fields, /^Version: 0\.8\.42$/m);
    assert.match(fields, /^Architecture: amd64$/m);
    for (const dep of ['libwebkit2gtk-4.1-0', 'libgtk-3-0', 'libasound2', 'libc6', 'ffmpeg']) {
      assert.match(fields, new RegExp(`Depends:.*\\b${dep}\\b`), dep);
    }
    const control = await run('dpkg-deb', ['-I', deb]);
    assert.doesNotMatch(control.stdout, /\b(preinst|postinst|prerm)\b/, 'no maintainer scripts but postrm');
  });

  // dpkg itself, on a root of the test's own: the maintainer script runs outside a chroot with
  // DPKG_ROOT set, as it does for a chroot-less install. Remove keeps files it was not asked to
  // take; purge of a bare install leaves no folder behind.
  test('removing or purging takes the fetched yt-dlp and qjs along, and nothing else', async () => {
    const cases = [
      ['-r', ['yt-dlp.txt'], ['binaries', 'notes']],
      ['-P', [], undefined]
    ];
    for (const [action, keptBinaries, keptLib] of cases) {
      const target = join(work, `dpkg${action}`);
      mkdirSync(join(target, 'var/lib/dpkg/info'), { recursive: true });
      mkdirSync(join(target, 'var/lib/dpkg/updates'));
      writeFileSync(join(target, 'var/lib/dpkg/status'), '');
      const dpkg = (...args) =>
        run('dpkg', [`--root=${target}`, '--force-script-chrootless', '--force-depends', '--force-not-root', ...args]);
      const installed = await dpkg('-i', deb);
      assert.equal(installed.code, 0, installed.stdout + installed.stderr);

      // What the fetch script leaves as root, and what no one asked to remove.
      const lib = join(target, 'usr/lib/keyloft');
      for (const name of ['yt-dlp', 'qjs', ...keptBinaries]) writeFileSync(join(lib, 'binaries', name), name);
      if (keptLib) writeFileSync(join(lib, 'notes'), 'kept');
      const elsewhere = join(target, 'elsewhere');
      mkdirSync(elsewhere);
      writeFileSync(join(elsewhere, 'qjs'), 'kept');

      const removed = await dpkg(action, 'keyloft');
      assert.equal(removed.code, 0, removed.stdout + removed.stderr);
      if (keptLib) {
        assert.deepEqual(readdirSync(join(lib, 'binaries')), keptBinaries, action);
        assert.deepEqual(readdirSync(lib).sort(), keptLib, action);
      } else {
        assert.equal(lstatSync(lib, { throwIfNoEntry: false }), undefined, `${action}: ${lib} left`);
      }
      assert.deepEqual(readdirSync(elsewhere), ['qjs'], action);
      assert.equal(lstatSync(join(target, 'usr/bin/keyloft'), { throwIfNoEntry: false }), undefined, action);
    }
  });

  test('lintian finds no errors', async () => {
    const linted = await run('lintian', ['--fail-on', 'error', deb]);
    assert.equal(linted.code, 0, linted.stdout + linted.stderr);
  });

  test('the unpacked program opens its window under its own display and session bus', async () => {
    const home = join(work, 'home');
    mkdirSync(home);
    // Starts the program, waits for its visible "Keyloft" window, checks it is still running 2 s later.
    const probe = `"$1" & pid=$!
      for _ in $(seq 60); do
        if xdotool search --onlyvisible --name '^Keyloft$' >/dev/null 2>&1; then
          sleep 2; kill -0 $pid && echo window-up; kill $pid; wait $pid; exit 0
        fi
        kill -0 $pid || { echo exited; exit 1; }
        sleep 0.5
      done
      echo no-window; kill $pid; exit 1`;
    const started = await run(
      'xvfb-run',
      [
        '-a',
        '-s',
        '-screen 0 1280x800x24 -nolisten tcp',
        'dbus-run-session',
        '--',
        'bash',
        '-c',
        probe,
        'probe',
        join(root, 'usr/bin/keyloft')
      ],
      {
        timeout: 60_000,
        env: ownHomeEnv(home)
      }
    );
    assert.match(started.stdout, /window-up/, started.stdout + started.stderr);
  });

  // The released program takes no WebDriver session; the automation build put in its place drives
  // the same unpacked layout.
  test('the video commands find stand-in tools placed in binaries/ beside the program', async () => {
    const lib = join(work, 'driven/usr/lib/keyloft');
    const binaries = join(lib, 'binaries');
    mkdirSync(binaries, { recursive: true });
    copyFileSync(automationBinary, join(lib, 'keyloft'));
    chmodSync(join(lib, 'keyloft'), 0o755);
    // The package's relative ffmpeg link, resolving inside this root to Debian's.
    mkdirSync(join(work, 'driven/usr/bin'), { recursive: true });
    symlinkSync('/usr/bin/ffmpeg', join(work, 'driven/usr/bin/ffmpeg'));
    symlinkSync(readlinkSync(join(root, 'usr/lib/keyloft/binaries/ffmpeg')), join(binaries, 'ffmpeg'));
    const emptyBin = join(work, 'empty-bin');
    mkdirSync(emptyBin);

    const app = await WindowSession.start({ binary: join(lib, 'keyloft'), env: { XDG_BIN_HOME: emptyBin } });
    try {
      const search = () =>
        app.run('return await window.__KEYLOFT_INTERNALS__.invoke("youtube_search", { query: "scale", limit: 3 })');
      assert.deepEqual(await search(), { error: 'youtube:tools' });

      copyFileSync(fakeYtdlp, join(binaries, 'yt-dlp'));
      chmodSync(join(binaries, 'yt-dlp'), 0o755);
      writeFileSync(join(binaries, 'qjs'), '');
      writeFileSync(join(binaries, 'search.out'), '{"id":"a1","title":"Scale","duration":60,"channel":"C"}\n');
      const found = await search();
      assert.deepEqual(
        found.value?.results,
        [{ videoId: 'a1', title: 'Scale', durationSec: 60, channel: 'C' }],
        JSON.stringify(found)
      );
      const args = JSON.parse(readFileSync(join(binaries, 'calls.log'), 'utf8').trim());
      assert.equal(args[args.indexOf('--js-runtimes') + 1], `quickjs:${join(binaries, 'qjs')}`);
      assert.equal(args[args.indexOf('--ffmpeg-location') + 1], join(binaries, 'ffmpeg'));
    } finally {
      await app.stop();
    }
  });
});
