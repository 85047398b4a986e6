// Screenshots of the real window (automation build under Xvfb) in both themes, for a person to look at:
// every mode of the root page in the desktop and the phone form, and the settings sections.
// Usage: node apps/app/native/tests/window/screenshots.mjs [output folder]
import { mkdirSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { WindowSession } from './harness.mjs';

const out = resolve(process.argv[2] ?? '/tmp/keyloft-window-shots');
mkdirSync(out, { recursive: true });

const app = await WindowSession.start();
try {
  const ready = () => app.waitFor(() => app.script('return document.querySelector("#app")?.dataset.ready === "1"'));
  const shot = async (name) => {
    await new Promise((r) => setTimeout(r, 400));
    const file = join(out, `${name}.png`);
    writeFileSync(file, Buffer.from(await app.screenshot(), 'base64'));
    console.log(file);
  };
  const open = async (settings, query = '') => {
    await app.script(
      `localStorage.setItem("keyloft.settings", ${JSON.stringify(JSON.stringify(settings))}); location.href = "/${query}"; return true`
    );
    await new Promise((r) => setTimeout(r, 300));
    await ready();
  };
  for (const theme of ['light', 'dark']) {
    for (const [form, query] of [['desktop', ''], ['mobile', '?ui=mobile']]) {
      for (const mode of ['learn', 'free', 'library', 'search']) {
        await open({ theme, mode }, query);
        await shot(`${theme}-${form}-${mode}`);
      }
      await open({ theme, mode: 'learn', learnSubmode: 'notes' }, query);
      await shot(`${theme}-${form}-learn-notes`);
    }
    await open({ theme });
    for (const section of ['appearance', 'sound', 'about']) {
      if (!(await app.script('return !!document.querySelector("[role=dialog]")'))) await app.click('button.settings-entry');
      await app.waitFor(() => app.script('return !!document.querySelector("#settings-nav-appearance")'));
      await app.click(`#settings-nav-${section}`);
      await shot(`${theme}-settings-${section}`);
    }
  }
} finally {
  await app.stop();
}
