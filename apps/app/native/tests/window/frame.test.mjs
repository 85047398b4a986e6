// The page document and the settings window in the real window: the stored theme from the
// first frame, the settings dialog switching theme and language, and the sound section listing
// the output devices the native side answers.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { WindowSession, alsaConfig } from './harness.mjs';

describe('app frame in the window', { timeout: 180_000 }, () => {
  let app, dir;
  before(async () => {
    // A private ALSA configuration with one named output, so the device list is known.
    dir = mkdtempSync(join(tmpdir(), 'keyloft-alsa-'));
    app = await WindowSession.start({
      env: alsaConfig(dir, 'pcm.kltest { type null hint { show on description "Keyloft test output" } }\n')
    });
  });
  after(async () => {
    await app?.stop();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  const ready = () => app.waitFor(() => app.script('return document.querySelector("#app")?.dataset.ready === "1"'));
  const look = () =>
    app.script('return [document.documentElement.dataset.theme, getComputedStyle(document.documentElement).backgroundColor]');

  test('a stored dark theme is painted by the document itself, before the modules run', async () => {
    await app.script('localStorage.setItem("keyloft.settings", JSON.stringify({ theme: "dark" })); return true');
    await app.script('location.reload(); return true');
    await ready();
    assert.deepEqual(await look(), ['dark', 'rgb(18, 20, 26)']);
    const html = await app.run('return await (await fetch("/index.html")).text()');
    assert.match(html.value, /<head>\s*<meta charset="utf-8" \/>\s*<script>\(function \(\) \{/);
  });

  test('the settings dialog switches theme and language', async () => {
    await ready();
    await app.click('button.settings-entry');
    await app.waitFor(() => app.script('return !!document.querySelector("[role=dialog] #settings-nav-appearance.active")'));
    const themeButton = (name) =>
      `[...document.querySelectorAll("[role=dialog] .shell-seg button")].find((b) => b.textContent.trim() === ${JSON.stringify(name)})`;
    await app.script(`${themeButton('Light')}.click(); return true`);
    await app.waitFor(async () => (await look())[0] === 'light');
    assert.deepEqual(await look(), ['light', 'rgb(242, 240, 235)']);
    await app.click('[role=dialog] .locale-trigger');
    await app.waitFor(() => app.script('return !!document.querySelector("[role=listbox]")'));
    await app.script('[...document.querySelectorAll("[role=option]")].find((o) => o.textContent === "Русский").click(); return true');
    await app.waitFor(() => app.script('return document.querySelector("[role=dialog] h2")?.textContent === "Оформление"'));
    const stored = JSON.parse(await app.script('return localStorage.getItem("keyloft.settings")'));
    assert.deepEqual([stored.theme, stored.locale], ['light', 'ru']);
    await app.script(`${themeButton('Тёмная')}.click(); return true`);
    await app.waitFor(async () => (await look())[0] === 'dark');
  });

  test('the sound section lists the output devices of the native side', async () => {
    const answer = await app.run('return await window.__KEYLOFT_INTERNALS__.invoke("audio_list_output_devices", {})');
    assert.ok(Array.isArray(answer.value), JSON.stringify(answer));
    assert.ok(answer.value.some((d) => d.id === 'alsa:kltest' && d.name === 'Keyloft test output'), JSON.stringify(answer));
    await app.click('#settings-nav-sound');
    await app.waitFor(() => app.script('return !!document.querySelector("#sound-output-device")'));
    await app.waitFor(async () => (await app.script('return document.querySelector("#sound-output-device").options.length')) === answer.value.length + 1);
    const options = await app.script(
      'return [...document.querySelector("#sound-output-device").options].map((o) => [o.value, o.textContent])'
    );
    assert.deepEqual(options[0], ['', 'Системное по умолчанию']);
    assert.deepEqual(
      options.slice(1).map(([v]) => v),
      answer.value.map((d) => d.id)
    );
    const marked = answer.value.find((d) => d.isDefault);
    if (marked) assert.ok(options.some(([v, t]) => v === marked.id && t === `${marked.name} (системное по умолчанию)`));
  });
});
