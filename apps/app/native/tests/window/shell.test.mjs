// The real window driven through WebKitWebDriver: window facts, the asset
// table served through our scheme, and the command bridge.
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { WindowSession, pageFiles, pagesDir } from './harness.mjs';

// The demo piece: format 1, two tracks, 480 ticks per quarter; five notes.
const SIMPLE_MID = Buffer.from(
  '4d546864000000060001000201e0' +
    '4d54726b0000001b00ff030c53696d706c65205363616c6500ff51030' + '7a12000ff2f00' +
    '4d54726b0000003800ff030000c000' +
    '00903c658300803c0060903e658300803e00609040658300804000' +
    '609041658300804100609043658300804300' +
    '00ff2f00',
  'hex'
);

describe('window', { timeout: 180_000 }, () => {
  let app;
  before(async () => {
    app = await WindowSession.start();
  });
  after(async () => {
    await app?.stop();
  });

  test('the window is "Keyloft", 800 by 600, with its icon, showing our start page', async () => {
    const rect = await app.windowRect();
    assert.equal(rect.width, 800);
    assert.equal(rect.height, 600);
    const facts = await app.run('return await (await fetch("/__keyloft__/test/window")).json()');
    assert.deepEqual(facts.value, { title: 'Keyloft', width: 800, height: 600, hasIcon: true });
    const where = await app.script('return [location.protocol, location.host, window.__KEYLOFT_INTERNALS__.platform]');
    assert.deepEqual(where, ['keyloft:', 'localhost', 'linux']);
  });

  test('the demo MIDI file is served byte for byte', async () => {
    assert.equal(SIMPLE_MID.length, 113);
    const got = await app.run(
      'const r = await fetch("/fixtures/simple.mid"); return [r.status, r.headers.get("content-type"), Array.from(new Uint8Array(await r.arrayBuffer()))]'
    );
    const [status, type, bytes] = got.value;
    assert.equal(status, 200);
    assert.equal(type, 'audio/midi');
    assert.deepEqual(Buffer.from(bytes), SIMPLE_MID);
  });

  test('every file of the page build is served unchanged with a content type', async () => {
    const files = pageFiles();
    assert.ok(files.includes('/index.html'));
    for (const path of files) {
      const got = await app.run(
        `const r = await fetch(${JSON.stringify(path)});
         const b = new Uint8Array(await r.arrayBuffer());
         let s = ''; for (let i = 0; i < b.length; i += 0x8000) s += String.fromCharCode(...b.subarray(i, i + 0x8000));
         return [r.status, r.headers.get('content-type'), btoa(s)]`
      );
      const [status, type, base64] = got.value;
      assert.equal(status, 200, path);
      assert.ok(type, path);
      const expected = readFileSync(join(pagesDir, path));
      assert.ok(Buffer.from(base64, 'base64').equals(expected), `${path} differs from the build output`);
    }
  });

  test('unknown paths are 404', async () => {
    // Escapes that cannot be decoded name no file either (not the start page).
    for (const path of ['/nope.js', '/index.htm', '/fixtures/', '/_app/../index.html.bak', '/__keyloft__/invoke',
                        '/nope%00', '/%zz', '/x%00.png']) {
      const got = await app.run(`const r = await fetch(${JSON.stringify(path)}); return r.status`);
      assert.ok(got.value === 404 || (path === '/__keyloft__/invoke' && got.value === 405), `${path}: ${got.value}`);
    }
  });

  test('granted commands are answered; refused and unknown ones reject with the bridge texts', async () => {
    const version = await app.run('return await window.__KEYLOFT_INTERNALS__.invoke("plugin:app|version")');
    assert.deepEqual(version, { value: '0.8.42' });
    const outside = '/etc/keyloft-test.txt';
    const cases = [
      ['audio_ensur', {}, 'Command audio_ensur not allowed by ACL'],
      ['plugin:app|exit', {}, 'Command plugin:app|exit not allowed by ACL'],
      ['plugin:wendle|mtu', {}, 'Command plugin:wendle|mtu not allowed by ACL'],
      ['install_apk', {}, 'command install_apk missing required key path'],
      ['install_apk', { path: '/tmp/x.apk' }, 'unsupported'],
      ['plugin:fs|write_file', { path: outside, contents: 'aGk=' }, `forbidden path: ${outside}`]
    ];
    for (const [cmd, args, error] of cases) {
      const got = await app.run(
        `return await window.__KEYLOFT_INTERNALS__.invoke(${JSON.stringify(cmd)}, ${JSON.stringify(args)})`
      );
      assert.deepEqual(got, { error }, cmd);
    }
  });

  test('raw bytes and extra headers reach a command unchanged', async () => {
    const folder = join(app.home, 'Documents');
    mkdirSync(folder, { recursive: true });
    const target = join(folder, 'raw body.mid');
    const got = await app.run(
      `const bytes = new Uint8Array(arguments[1]);
       return await window.__KEYLOFT_INTERNALS__.invoke('plugin:fs|write_file', bytes, { headers: { path: encodeURIComponent(arguments[0]) } });`,
      target,
      Array.from(SIMPLE_MID)
    );
    assert.deepEqual(got, { value: null });
    assert.ok(readFileSync(target).equals(SIMPLE_MID));
  });

  test('platform_capabilities answers through the dispatcher', async () => {
    // Serialised inside the page so the member order the page sees is what we compare.
    const got = await app.run(
      'return JSON.stringify(await window.__KEYLOFT_INTERNALS__.invoke("platform_capabilities"))'
    );
    assert.equal(got.error, undefined);
    assert.equal(
      got.value,
      '{"nativeAudio":true,"usbMidi":true,"youtubeMidi":true,"localAmt":true,"apkInstall":false,' +
        '"audioOutputDeviceSelect":true,"uiPlatform":"desktop","installSource":"site","os":"linux","arch":"x86_64"}'
    );
  });

  test('a call with a wrong or missing key is refused before any command runs', async () => {
    const got = await app.run(`
      const call = async (key) => {
        const headers = { 'X-Keyloft-Cmd': 'plugin%3Aapp%7Cversion', 'Content-Type': 'application/json' };
        if (key !== null) headers['X-Keyloft-Key'] = key;
        const r = await fetch('/__keyloft__/invoke', { method: 'POST', headers, body: '{}' });
        return await r.json();
      };
      return [await call('00000000000000000000'), await call(null), await call('')];`);
    for (const reply of got.value) assert.deepEqual(reply, { ok: false, error: 'invalid invoke key' });
  });

  test('events emitted natively from another thread reach page listeners in order, until unlisten', async () => {
    const got = await app.run(`
      const bridge = window.__KEYLOFT_INTERNALS__;
      const seen = [];
      let done;
      const finished = new Promise((r) => (done = r));
      const handler = bridge.transformCallback((e) => { seen.push(e); if (seen.length === 50) done(); });
      const id = await bridge.invoke('plugin:event|listen', { event: 'window-test', target: { kind: 'Any' }, handler });
      await fetch('/__keyloft__/test/emit', { method: 'POST', body: JSON.stringify({ event: 'window-test', payload: 'x', count: 50 }) });
      await Promise.race([finished, new Promise((r) => setTimeout(r, 10000))]);
      await bridge.invoke('plugin:event|unlisten', { event: 'window-test', eventId: id });
      await fetch('/__keyloft__/test/emit', { method: 'POST', body: JSON.stringify({ event: 'window-test', count: 1 }) });
      await new Promise((r) => setTimeout(r, 300));
      return { id, seen };`);
    const { id, seen } = got.value;
    assert.equal(seen.length, 50);
    seen.forEach((e, i) => assert.deepEqual(e, { event: 'window-test', id, payload: { seq: i, data: 'x' } }));
  });

  test('the emit test endpoint answers bad input with 400 and the program keeps answering', async () => {
    const bodies = [
      JSON.stringify({ event: 'window-test', count: 'many' }),
      JSON.stringify({ event: 'window-test', count: 2.5 }),
      JSON.stringify({ event: 'window-test', count: -1 }),
      JSON.stringify({ event: 5 }),
      'not json',
      '['.repeat(100000) + ']'.repeat(100000)
    ];
    const got = await app.run(
      `const statuses = [];
       for (const body of arguments[0]) statuses.push((await fetch('/__keyloft__/test/emit', { method: 'POST', body })).status);
       return { statuses, version: await window.__KEYLOFT_INTERNALS__.invoke('plugin:app|version') };`,
      bodies
    );
    assert.deepEqual(got.value, { statuses: bodies.map(() => 400), version: '0.8.42' });
  });

  test('a page emit reaches listeners of every page, including itself', async () => {
    const got = await app.run(`
      const bridge = window.__KEYLOFT_INTERNALS__;
      const got = new Promise((resolve) => {
        const handler = bridge.transformCallback((e) => resolve(e), true);
        bridge.invoke('plugin:event|listen', { event: 'page-test', target: { kind: 'Any' }, handler })
          .then(() => bridge.invoke('plugin:event|emit', { event: 'page-test', payload: { a: [1, 'é'] } }));
      });
      return await Promise.race([got, new Promise((r) => setTimeout(() => r('timeout'), 10000))]);`);
    assert.equal(got.value.event, 'page-test');
    assert.deepEqual(got.value.payload, { a: [1, 'é'] });
  });

  test('the window never leaves our pages; a script cannot hand links to the desktop', async () => {
    await app.script('location.href = "http://127.0.0.1:9/elsewhere"; return true');
    await app.script('window.open("https://example.invalid/popup"); return true');
    await new Promise((r) => setTimeout(r, 1000));
    assert.equal(await app.script('return location.href'), 'keyloft://localhost/');
    assert.deepEqual(app.openedLinks(), []);
  });

  test('a clicked new-window link opens in the desktop handler, not in the window', async () => {
    await app.script(`
      const a = document.createElement('a');
      a.id = 'outside-link'; a.href = 'https://example.invalid/help?x=1'; a.target = '_blank'; a.textContent = 'help';
      a.style = 'position:fixed;left:10px;top:200px;font-size:30px;z-index:2147483647';
      document.body.appendChild(a);
      return true;`);
    await app.click('#outside-link');
    await app.waitFor(() => app.openedLinks().length > 0, 10_000);
    assert.deepEqual(app.openedLinks(), ['https://example.invalid/help?x=1']);
    assert.equal(await app.script('return location.href'), 'keyloft://localhost/');
    const handles = await app.request('GET', app.session('/window/handles'));
    assert.equal(handles.length, 1);
    await app.script('document.getElementById("outside-link").remove(); return true');
  });

  test("the test variant's collection call frees what the page dropped, and the page keeps working", async () => {
    // Weak references made in one task, collected in a later one: a collection that only hints
    // or runs later leaves them all alive.
    await app.script('window.__refs = Array.from({ length: 100 }, () => new WeakRef({ data: new Array(1000).fill(1) })); return true');
    assert.equal(await app.script('window.__keyloftCollectGarbage(); return window.__refs.filter((r) => r.deref()).length <= 10'), true);
    await app.script('delete window.__refs; return true');
    const version = await app.run('return await window.__KEYLOFT_INTERNALS__.invoke("plugin:app|version")');
    assert.match(version.value, /^\d+\.\d+\.\d+/);
  });

  // Last: the message box it leaves open does not matter afterwards.
  test('alert returns at once without waiting for the box to close', async () => {
    // The box may be shown a moment later; the page must keep running meanwhile.
    const got = await app.run(`const t = Date.now(); window.alert("hello");
      await new Promise((r) => setTimeout(r, 800));
      return Date.now() - t;`);
    assert.ok(got.value < 3000, `alert blocked the page for ${got.value} ms`);
  });
});
