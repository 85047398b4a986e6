// Hostile bodies at every page-facing entry of the bridge: each is answered
// with an error, and the program still answers the next call.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { WindowSession } from './harness.mjs';

// Entries as [name, command, body kind]: "json" bodies are sent as
// application/json text, "raw" ones as bytes with the options header.
const ENTRIES = [
  ['command call', 'install_apk', 'json'],
  ['plug-in call', 'plugin:fs|mkdir', 'json'],
  ['event emit', 'plugin:event|emit', 'json'],
  ['channel', 'plugin:app|register_listener', 'json'],
  ['raw call', 'plugin:fs|write_file', 'raw']
];
const DEEP = 100_000;

describe('hostile bodies', { timeout: 180_000 }, () => {
  let app;
  before(async () => {
    app = await WindowSession.start();
  });
  after(async () => {
    await app?.stop();
  });

  test('every entry answers very deep, very long, invalid UTF-8 and wrongly typed bodies with an error', async () => {
    const got = await app.run(
      `const [entries, deepLevels] = arguments;
       const bridge = window.__KEYLOFT_INTERNALS__;
       // A page can read its own key from its requests (the page's other fetches carry none).
       const realFetch = window.fetch;
       let key;
       window.fetch = (url, init) => { key = new Headers(init?.headers).get('X-Keyloft-Key') ?? key; return realFetch(url, init); };
       await bridge.invoke('plugin:app|version');
       window.fetch = realFetch;

       const deep = '['.repeat(deepLevels) + ']'.repeat(deepLevels);
       const long = 'k'.repeat(2_000_000);
       const utf8 = (text) => new TextEncoder().encode(text);
       // The first "@" becomes the byte 0xff, which no UTF-8 text contains.
       const withBadByte = (text) => { const b = utf8(text); b[b.indexOf(0x40)] = 0xff; return b; };
       const jsonBodies = {
         deep: utf8('{"event":"x","path":"x","paths":["x"],"handler":' + deep + ',"payload":' + deep + '}'),
         long: utf8(JSON.stringify({ event: long + '!', path: long, paths: [long], handler: long, payload: long })),
         'invalid UTF-8': withBadByte('{"event":"@","path":"@","paths":["@"],"handler":"@"}'),
         'wrong types': utf8('{"event":5,"path":[1],"paths":"x","handler":{"a":1},"payload":null}'),
         'not an object': utf8('[1,2,3]')
       };
       const rawHeaders = {
         deep: { path: 'x', options: '{"baseDir":' + deep + '}' },
         long: { path: long, options: '{"baseDir":"appCache"}' },
         'invalid UTF-8': { path: 'x', options: '{"baseDir":"\\u00ff"}' },
         'wrong types': { path: 'x', options: '{"baseDir":7}' },
         'not an object': { path: 'x', options: '[1]' }
       };
       const send = async (cmd, kind, hostile) => {
         const headers = { 'X-Keyloft-Key': key, 'X-Keyloft-Cmd': encodeURIComponent(cmd) };
         let body;
         if (kind === 'raw') {
           Object.assign(headers, rawHeaders[hostile], { 'Content-Type': 'application/octet-stream' });
           body = new Uint8Array([1, 2, 3]);
         } else {
           headers['Content-Type'] = 'application/json';
           body = jsonBodies[hostile];
         }
         const r = await realFetch('/__keyloft__/invoke', { method: 'POST', headers, body });
         return await r.json();
       };
       const results = [];
       for (const [name, cmd, kind] of entries) {
         for (const hostile of Object.keys(jsonBodies)) {
           const reply = await send(cmd, kind, hostile);
           const next = await bridge.invoke('plugin:app|version').catch((e) => 'rejected: ' + e);
           results.push({ name, cmd, hostile, reply, next });
         }
       }
       return results;`,
      ENTRIES,
      DEEP
    );
    assert.equal(got.error, undefined, got.error);
    assert.equal(got.value.length, ENTRIES.length * 5);
    for (const { name, cmd, hostile, reply, next } of got.value) {
      const where = `${name} (${cmd}), ${hostile}`;
      assert.equal(reply.ok, false, `${where}: ${JSON.stringify(reply).slice(0, 200)}`);
      assert.equal(typeof reply.error, 'string', where);
      assert.ok(reply.error.length > 0, where);
      assert.equal(next, '0.8.42', `${where}: the next call`);
      if (hostile === 'deep') {
        const expected =
          cmd === 'plugin:fs|write_file'
            ? 'invalid args `options` for command `write_file`: nested deeper than 256 levels'
            : `command ${cmd} arguments are nested deeper than 256 levels`;
        assert.equal(reply.error, expected, where);
      }
      if (hostile === 'invalid UTF-8' && cmd !== 'plugin:fs|write_file') {
        assert.equal(reply.error, `command ${cmd} arguments are not valid JSON`, where);
      }
    }
  });
});
