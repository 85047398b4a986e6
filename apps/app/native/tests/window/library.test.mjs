// The saved library, catalogue saving and search, and the update download
// through the real window, on a private HOME, with the catalogue sites and
// the update file served by a loopback server of this test.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { WindowSession } from './harness.mjs';

const invoke = (app, cmd, args = {}) =>
  app.run(`return await window.__KEYLOFT_INTERNALS__.invoke(${JSON.stringify(cmd)}, ${JSON.stringify(args)})`);

// Real Standard MIDI Files from a Debian package (mma's examples).
const song = readFileSync('/usr/share/doc/mma/examples/aria/barb.mid');
const other = readFileSync('/usr/share/doc/mma/examples/after/cresc.mid');
const update = Buffer.alloc(3_000_000, 0).map((_, i) => (i * 7) % 256);

function startServer(requests) {
  const server = createServer((req, res) => {
    requests.push({ url: req.url, userAgent: req.headers['user-agent'] });
    const url = new URL(req.url, 'http://x');
    if (url.pathname === '/uploads/4242.mid') return res.end(other);
    if (url.pathname === '/api/midi/search') {
      res.setHeader('Content-Type', 'application/json');
      return res.end(JSON.stringify({ result: { results: [{ id: 4242, name: 'Cresc' }], total: 1, pageTotal: 1 } }));
    }
    if (url.pathname === '/update.bin') {
      res.setHeader('Content-Length', update.length);
      let at = 0;
      const next = () => {
        if (at >= update.length) return res.end();
        res.write(update.subarray(at, at + 65536));
        at += 65536;
        setTimeout(next, 2);
      };
      return next();
    }
    res.statusCode = 404;
    res.end('no');
  });
  return new Promise((ok) => server.listen(0, '127.0.0.1', () => ok(server)));
}

// The test's X display, for answering the window's native save dialog as a user would.
function xdotool(app, ...args) {
  return execFileSync('xdotool', args, { env: { ...process.env, DISPLAY: app.xvfb.display } }).toString().trim();
}
const visibleWindows = (app) => {
  try {
    return xdotool(app, 'search', '--onlyvisible', '--name', '.*').split('\n').filter(Boolean);
  } catch {
    return [];
  }
};

// Waits for a window that was not there before (the save dialog), types the full path into its
// name field and accepts.
async function answerSaveDialog(app, before, path) {
  const id = await until(app, 'save dialog shown', () => visibleWindows(app).find((w) => !before.includes(w)), 20_000);
  // No window manager runs on the test display: focus the dialog directly, then press keys.
  xdotool(app, 'windowfocus', '--sync', id);
  xdotool(app, 'key', 'ctrl+a');
  xdotool(app, 'type', '--delay', '5', path);
  xdotool(app, 'key', 'Return');
}

// Waits for a step of the walk; a step that never comes fails with its name and the page's text.
async function until(app, step, check, ms) {
  try {
    return await app.waitFor(check, ms);
  } catch {
    const text = await app.script('return document.body.innerText').catch(() => '<page gone>');
    throw new Error(`${step}: not reached; the page shows: ${String(text).replace(/\s+/g, ' ').slice(0, 400)}`);
  }
}

const rowTexts = (app) =>
  app.script("return [...document.querySelectorAll('.saved-list button')].map((b) => b.textContent.replace(/\\s+/g, ' ').trim())");
const bodyText = (app) => app.script('return document.body.textContent');

describe('library, catalogue and update through the window', { timeout: 300_000 }, () => {
  let app, server;
  const requests = [];
  before(async () => {
    server = await startServer(requests);
    const base = `http://127.0.0.1:${server.address().port}`;
    app = await WindowSession.start({ env: { KEYLOFT_TEST_BITMIDI_BASE: base, KEYLOFT_TEST_ARCHIVE_BASE: base } });
  });
  after(async () => {
    await app?.stop();
    server?.close();
  });
  const library = () => join(app.home, 'cache', 'com.keyloft.app', 'midi-saved');
  // Saves the test's song as "Barber" and reloads the page until its row is listed.
  const listBarber = async () => {
    await invoke(app, 'library_import_local_midi', { id: 'barb', title: 'Barber', base64: song.toString('base64') });
    await app.script('location.reload()');
    await until(app, 'the piece listed', async () =>
      (await app.script('return typeof window.__KEYLOFT_INTERNALS__ === "object"')) &&
      (await rowTexts(app)).includes('Barber Device'));
  };
  // Saves the test's song as "Barber" and reloads the page on the library.
  const saveBarberOnLibraryPage = async () => {
    await invoke(app, 'library_import_local_midi', { id: 'barb', title: 'Barber', base64: song.toString('base64') });
    await app.script(`
      const s = JSON.parse(localStorage.getItem('keyloft.settings') || '{}');
      localStorage.setItem('keyloft.settings', JSON.stringify({ ...s, mode: 'library' }));
      location.reload();`);
  };
  const openBarberActions = async () => {
    await app.clickXPath("//div[contains(@class, 'saved-list')]//button[contains(., 'Barber')]");
    await until(app, 'action sheet open', () => app.script('return !!document.querySelector("[role=dialog]")'));
  };

  test('import, list, open, export and delete a real MIDI file', async () => {
    const imported = await invoke(app, 'library_import_local_midi', { id: ' barb ', title: 'Barber', base64: song.toString('base64') });
    assert.deepEqual(imported.value, { base64: song.toString('base64'), fileName: 'barb.mid', fromCache: false });
    assert.deepEqual(readFileSync(join(library(), 'local', 'barb.mid')), song);

    const listed = await invoke(app, 'library_list_saved');
    assert.equal(listed.value.items.length, 1);
    const item = listed.value.items[0];
    // The bridge's JSON answer does not keep the native member order; the pages read fields by name.
    assert.deepEqual(Object.keys(item).sort(), ['engineId', 'fileName', 'id', 'openedAt', 'revision', 'source', 'title']);
    assert.match(item.revision, /^\d+-\d+-\d+\.\d+$/);
    assert.deepEqual(
      { ...item, openedAt: 0, revision: '' },
      { source: 'local', id: 'barb', title: 'Barber', engineId: null, openedAt: 0, fileName: 'barb.mid', revision: '' }
    );

    const opened = await invoke(app, 'library_open_saved', { source: item.source, id: item.id, engineId: item.engineId });
    assert.deepEqual(opened.value, { base64: song.toString('base64'), fileName: 'barb.mid', fromCache: true });
    const exported = await invoke(app, 'library_export_saved', { source: 'local', id: 'barb', title: 'AC/DC: Back?' });
    assert.deepEqual(exported.value, { base64: song.toString('base64'), suggestedFileName: 'AC_DC_ Back_.mid' });

    assert.deepEqual((await invoke(app, 'library_delete_saved', { source: 'local', id: 'barb' })).value, { removedFiles: 2 });
    assert.deepEqual((await invoke(app, 'library_list_saved')).value, { items: [] });
    assert.deepEqual(await invoke(app, 'library_open_saved', { source: 'local', id: 'barb' }), { error: 'Saved MIDI not found' });
    assert.deepEqual(await invoke(app, 'library_open_saved', { source: 'Dropbox', id: '1' }), { error: 'Unknown library source: dropbox' });
    assert.deepEqual(await invoke(app, 'library_import_recorded_midi', { id: 'x', base64: Buffer.from('<!DOCTYPE html>').toString('base64') }),
      { error: 'File is not a MIDI (empty or HTML)' });
    assert.deepEqual(await invoke(app, 'library_open_saved', { source: 'local' }), { error: 'command library_open_saved missing required key id' });
  });

  test('search BitMidi and save a hit from the loopback catalogue', async () => {
    const found = await invoke(app, 'bitmidi_search', { q: ' cresc ', pageSize: 10 });
    assert.deepEqual(found.value, { results: [{ id: 4242, name: 'Cresc' }], total: 1, page: 0, pageSize: 10, pageTotal: 1 });
    const search = requests.find((r) => r.url.startsWith('/api/midi/search'));
    assert.equal(search.url, '/api/midi/search?q=cresc&page=0&pageSize=10');
    assert.equal(search.userAgent, 'keyloft/0.1 (desktop; BitMidi read-only search)');

    const saved = await invoke(app, 'library_save_midi', { source: 'bitmidi', id: '4242', title: 'Cresc' });
    assert.deepEqual(saved.value, { base64: other.toString('base64'), fileName: '4242.mid', fromCache: false });
    assert.deepEqual(readFileSync(join(library(), 'bitmidi', '4242.mid')), other);
    const again = await invoke(app, 'library_save_midi', { source: 'bitmidi', id: '4242' });
    assert.equal(again.value.fromCache, true);
    assert.equal(requests.filter((r) => r.url === '/uploads/4242.mid').length, 1);
    assert.equal((await invoke(app, 'library_list_saved')).value.items[0].title, 'Cresc');
  });

  test('the library page as a user: list, filter, export through the save dialog, delete', async () => {
    await saveBarberOnLibraryPage();
    await until(app, 'two rows listed', () =>
      app.script('return typeof window.__KEYLOFT_INTERNALS__ === "object" && document.querySelectorAll(".saved-list button").length === 2'));
    assert.deepEqual((await rowTexts(app)).sort(), ['Barber Device', 'Cresc BitMidi']);

    await app.type('input[type="search"]', 'BARB');
    await until(app, 'filtered to one row', async () => (await rowTexts(app)).length === 1);
    assert.deepEqual(await rowTexts(app), ['Barber Device']);

    await app.click('.saved-list button');
    await until(app, 'action sheet open', () => app.script('return !!document.querySelector("[role=dialog]")'));
    const target = join(app.home, 'exported.mid');
    const before = visibleWindows(app);
    await app.clickXPath("//div[@role='dialog']//button[contains(., 'Export')]");
    await answerSaveDialog(app, before, target);
    await until(app, 'exported', async () => (await bodyText(app)).includes('Exported'));
    assert.deepEqual(readFileSync(target), song);
    // The sheet names what it wrote, and the focus is back on Export once the save dialog is gone.
    assert.ok((await bodyText(app)).includes(`Exported exported.mid to ${app.home}`));
    await until(app, 'the focus back on Export', () =>
      app.script('return document.activeElement?.textContent.trim() === "Export"'));

    await app.clickXPath("//div[@role='dialog']//button[contains(., 'Delete')]");
    await until(app, 'removed', async () => (await bodyText(app)).includes('Removed from library'));
    await until(app, 'action sheet closed', () => app.script('return document.querySelector("[role=dialog]") === null'));
    await until(app, 'no matches left', async () => (await bodyText(app)).includes('No matches'));
    // The files stay while "Undo" is offered and go when it has gone.
    assert.ok(existsSync(join(library(), 'local', 'barb.mid')));
    await until(app, 'the files removed after the undo time', () => !existsSync(join(library(), 'local', 'barb.mid')), 15_000);
    await until(app, 'the undo offer gone', async () => !(await bodyText(app)).includes('Removed from library'));
    assert.deepEqual((await invoke(app, 'library_list_saved')).value.items.map((i) => i.title), ['Cresc']);
  });

  test('delete then Undo keeps the file on disk and the row in the list', async () => {
    await listBarber();
    await openBarberActions();
    await app.clickXPath("//div[@role='dialog']//button[contains(., 'Delete')]");
    await until(app, 'the row hidden behind Undo', async () =>
      (await bodyText(app)).includes('Removed from library') && !(await rowTexts(app)).includes('Barber Device'));
    await app.clickXPath("//div[contains(@class, 'toast')]//button[normalize-space(.)='Undo']");
    await until(app, 'the row back', async () => (await rowTexts(app)).includes('Barber Device'));
    // Past the undo time nothing has gone.
    await new Promise((r) => setTimeout(r, 7000));
    assert.deepEqual(readFileSync(join(library(), 'local', 'barb.mid')), song);
    assert.ok((await rowTexts(app)).includes('Barber Device'));
    assert.ok((await invoke(app, 'library_list_saved')).value.items.some((i) => i.title === 'Barber'));
  });

  test('a song imported again while its delete waits on Undo survives the delete', async () => {
    await saveBarberOnLibraryPage();
    await until(app, 'the piece listed', async () =>
      (await app.script('return typeof window.__KEYLOFT_INTERNALS__ === "object"')) && (await rowTexts(app)).includes('Barber Device'));
    await openBarberActions();
    await app.clickXPath("//div[@role='dialog']//button[contains(., 'Delete')]");
    await until(app, 'the row hidden behind Undo', async () => (await bodyText(app)).includes('Removed from library'));
    // What the add dialog's "Open from device" does with barb.mid.
    await invoke(app, 'library_import_local_midi', { id: 'barb', title: 'Barber', base64: other.toString('base64') });
    await until(app, 'the undo offer gone', async () => !(await bodyText(app)).includes('Removed from library'), 15_000);
    await until(app, 'the row listed again', async () => (await rowTexts(app)).includes('Barber Device'));
    assert.deepEqual(readFileSync(join(library(), 'local', 'barb.mid')), other);
    assert.ok(!(await bodyText(app)).includes('Could not delete'));
  });

  test('a closed action sheet is freed: its animations do not keep it, its tree or its component', async () => {
    await saveBarberOnLibraryPage();
    await until(app, 'the piece listed', async () =>
      (await app.script('return typeof window.__KEYLOFT_INTERNALS__ === "object"')) && (await rowTexts(app)).includes('Barber Device'));
    const got = await app.run(`
      const until = async (check) => {
        for (const end = performance.now() + 10000; !check(); await new Promise((r) => setTimeout(r, 20))) {
          if (performance.now() > end) throw new Error('timed out: ' + check);
        }
      };
      window.__sheets = [];
      for (let i = 0; i < 3; i++) {
        [...document.querySelectorAll('.saved-list button')].find((b) => b.textContent.includes('Barber')).click();
        await until(() => document.querySelector('[role=dialog]'));
        window.__sheets.push(new WeakRef(document.querySelector('[role=dialog]')));
        await new Promise((r) => setTimeout(r, 400));
        window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
        await until(() => !document.querySelector('[role=dialog]'));
      }
      await new Promise((r) => setTimeout(r, 400));
      return true;`);
    assert.equal(got.value, true);
    const alive = await app.script('window.__keyloftCollectGarbage(); return window.__sheets.filter((s) => s.deref()).length');
    await app.script('delete window.__sheets; return true');
    assert.equal(alive, 0);
  });

  test('export to a folder outside home chosen in the save dialog writes the exact bytes, once', async () => {
    await listBarber();
    const outside = mkdtempSync(join(tmpdir(), 'keyloft-export-'));
    try {
      assert.ok(!outside.startsWith(app.home), 'the folder lies outside the private home');
      const target = join(outside, 'barber.mid');
      await openBarberActions();
      const before = visibleWindows(app);
      await app.clickXPath("//div[@role='dialog']//button[contains(., 'Export')]");
      await answerSaveDialog(app, before, target);
      await until(app, 'exported', async () => (await bodyText(app)).includes('Exported'));
      assert.deepEqual(readFileSync(target), song);
      // The dialog's grant was for that one write.
      assert.deepEqual(await invoke(app, 'plugin:fs|write_file', { path: target, contents: 'QQ==' }), {
        error: `forbidden path: ${target}`
      });
      assert.deepEqual(readFileSync(target), song);
    } finally {
      rmSync(outside, { recursive: true, force: true });
    }
  });

  test("the save dialog's grant ends with the page: after a reload the chosen file is refused", async () => {
    const outside = mkdtempSync(join(tmpdir(), 'keyloft-grant-'));
    try {
      const target = join(outside, 'kept.mid');
      const before = visibleWindows(app);
      await app.script(
        "window.__chosen = window.__KEYLOFT_INTERNALS__.invoke('plugin:dialog|save', { options: { defaultPath: 'kept.mid' } }); return true"
      );
      await answerSaveDialog(app, before, target);
      assert.equal((await app.run('return await window.__chosen')).value, target);
      await app.script('location.reload(); return true');
      await until(app, 'the page back', () =>
        app.script('return typeof window.__KEYLOFT_INTERNALS__ === "object" && window.__chosen === undefined'));
      assert.deepEqual(await invoke(app, 'plugin:fs|write_file', { path: target, contents: 'QQ==' }), {
        error: `forbidden path: ${target}`
      });
      assert.ok(!existsSync(target));
    } finally {
      rmSync(outside, { recursive: true, force: true });
    }
  });

  test('download the update with progress events and a verified digest', async () => {
    const sha256 = createHash('sha256').update(update).digest('hex');
    const base = `http://127.0.0.1:${server.address().port}`;
    const got = await app.run(`
      const bridge = window.__KEYLOFT_INTERNALS__;
      const events = [];
      const handler = bridge.transformCallback((e) => events.push(e.payload));
      const id = await bridge.invoke('plugin:event|listen', { event: 'update-download-progress', target: { kind: 'Any' }, handler });
      const path = await bridge.invoke('download_pending_update', { url: arguments[0], sha256: arguments[1], fileName: 'keyloft-9.9.9.bin', bytesHint: null });
      await new Promise((r) => setTimeout(r, 300));
      await bridge.invoke('plugin:event|unlisten', { event: 'update-download-progress', eventId: id });
      return { path, events };`, `${base}/update.bin`, sha256.toUpperCase());
    assert.ok(got.value, JSON.stringify(got));
    const { path, events } = got.value;
    assert.equal(path, join(app.home, 'cache', 'com.keyloft.app', 'updates', 'keyloft-9.9.9.bin'));
    assert.equal(execFileSync('sha256sum', [path]).toString().slice(0, 64), sha256);
    assert.ok(events.length >= 3, `${events.length} events`);
    assert.deepEqual(events[0], { bytesReceived: 0, bytesTotal: update.length, fraction: 0 });
    assert.deepEqual(events.at(-1), { bytesReceived: update.length, bytesTotal: update.length, fraction: 1 });
    assert.ok(!existsSync(`${path}.partial`));
    assert.deepEqual(readdirSync(join(app.home, 'cache', 'com.keyloft.app', 'updates')), ['keyloft-9.9.9.bin']);

    const wrong = await invoke(app, 'download_pending_update', { url: `${base}/update.bin`, sha256: 'a'.repeat(64), fileName: 'k.bin' });
    assert.deepEqual(wrong, { error: 'hash' });
    assert.deepEqual(await invoke(app, 'download_pending_update', { url: `${base}/update.bin`, sha256, fileName: '../k.bin' }), { error: 'bad_name' });
    assert.deepEqual(await invoke(app, 'cancel_download_pending_update'), { value: null });
  });
});
