// Dialogs, menus and the toast on a test-only page in a real browser: placement, Escape order, motion.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { serveDir, launchBrowser } from './harness.mjs';
import { buildKitPage } from './kit-page.mjs';

let server, browser;
before(async () => {
  server = await serveDir(await buildKitPage());
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await server?.close();
});

/** Waits until no enter or leave animation runs and no dialog is leaving. */
const settled = (page) => page.waitForFunction(() => document.getAnimations().every((a) => a.playState !== 'running'));

async function open(query = '', options = {}) {
  const page = await browser.newPage({ viewport: { width: 800, height: 600 }, ...options });
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  await page.goto(`${server.url}/?${query}`);
  await page.waitForSelector('[data-testid=btn]');
  return { page, errors };
}

const rect = (page, selector) =>
  page
    .locator(selector)
    .first()
    .evaluate((el) => {
      const r = el.getBoundingClientRect();
      return { left: r.left, right: r.right, top: r.top, bottom: r.bottom, width: r.width };
    });

test('a menu near the bottom right corner opens upward and stays 8 px inside the viewport', async () => {
  const { page, errors } = await open();
  const trigger = await rect(page, '.edge-menu .shell-menu__trigger');
  await page.click('.edge-menu .shell-menu__trigger');
  const list = await rect(page, '.shell-menu__list');
  assert.equal(Math.round(list.bottom), Math.round(trigger.top - 4));
  assert.equal(Math.round(list.left), Math.round(800 - list.width - 8));
  assert.ok(list.width >= trigger.width);
  const focused = await page.evaluate(() => [
    document.activeElement.getAttribute('role'),
    document.activeElement.textContent
  ]);
  assert.deepEqual(focused, ['option', 'Recently opened']);
  // The list lives at the end of the body, outside any container of the caller.
  assert.equal(await page.evaluate(() => document.body.lastElementChild.getAttribute('role')), 'listbox');
  await page.mouse.click(400, 300);
  assert.equal(await page.locator('.shell-menu__list').count(), 0);
  assert.deepEqual(errors, []);
  await page.close();
});

test('a menu with room below opens downward 4 px under its trigger and follows the viewport', async () => {
  const { page } = await open();
  await page.click('[data-testid=open-settings]');
  await settled(page);
  const trigger = await rect(page, '[role=dialog] .shell-menu__trigger');
  await page.click('[role=dialog] .shell-menu__trigger');
  const list = await rect(page, '.shell-menu__list');
  assert.equal(Math.round(list.top), Math.round(trigger.bottom + 4));
  assert.equal(Math.round(list.left), Math.round(trigger.left));
  await page.setViewportSize({ width: 800, height: 420 });
  const moved = await rect(page, '[role=dialog] .shell-menu__trigger');
  const after = await rect(page, '.shell-menu__list');
  assert.equal(Math.round(after.top), Math.round(moved.bottom + 4));
  // A second click on the trigger closes the open menu.
  await page.click('[role=dialog] .shell-menu__trigger');
  assert.equal(await page.locator('.shell-menu__list').count(), 0);
  await page.close();
});

test('Escape closes the topmost layer first: menu, feedback dialog, settings, then the toast', async () => {
  const { page } = await open();
  const state = () => page.evaluate(() => window.kit.state());
  const listOpen = () => page.locator('.shell-menu__list').count();
  await page.click('[data-testid=show-toast]');
  await page.click('[data-testid=open-settings]');
  await page.click('[role=dialog] .shell-menu__trigger');
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('Escape');
  assert.equal(await listOpen(), 0);
  assert.equal(await page.evaluate(() => document.activeElement.getAttribute('aria-haspopup')), 'listbox');
  assert.equal((await state()).settingsOpen, true);

  await page.click('[data-testid=open-feedback]');
  await page.keyboard.press('Escape');
  let s = await state();
  assert.deepEqual([s.feedbackOpen, s.settingsOpen, s.toast !== null], [false, true, true]);
  await page.keyboard.press('Escape');
  s = await state();
  assert.deepEqual([s.settingsOpen, s.toast !== null], [false, true]);
  await page.keyboard.press('Escape');
  assert.equal((await state()).toast, null);
  await page.close();
});

test('the menu keyboard moves, wraps, chooses and leaves with Tab', async () => {
  const { page } = await open();
  await page.click('[data-testid=open-settings]');
  const trigger = '[role=dialog] .shell-menu__trigger';
  await page.click(trigger);
  const active = () => page.evaluate(() => document.activeElement.textContent);
  assert.equal(await active(), 'Title A–Z');
  await page.keyboard.press('ArrowUp');
  await page.keyboard.press('ArrowUp');
  assert.equal(await active(), 'Oldest first');
  await page.keyboard.press('Home');
  assert.equal(await active(), 'Recently opened');
  await page.keyboard.press('End');
  await page.keyboard.press('ArrowDown');
  assert.equal(await active(), 'Recently opened');
  await page.keyboard.press('Enter');
  assert.equal(await page.locator(trigger).textContent(), 'Recently opened');
  assert.deepEqual((await page.evaluate(() => window.kit.state())).log, ['select:a']);
  await page.click(trigger);
  await page.keyboard.press('Tab');
  assert.equal(await page.locator('.shell-menu__list').count(), 0);
  assert.notEqual(await page.evaluate(() => document.activeElement.getAttribute('aria-haspopup')), 'listbox');
  await page.close();
});

/** The first real (non-zero length) animation started on an element after an action. */
async function animationOf(page, selector, action) {
  await page.evaluate(() => {
    window.__anims = [];
    const original = Element.prototype.animate;
    Element.prototype.animate = function (keyframes, options) {
      window.__anims.push({ el: this, keyframes, options });
      return original.call(this, keyframes, options);
    };
  });
  await action();
  await page.waitForFunction(
    (sel) => window.__anims.some((a) => a.el.matches(sel) && a.options.duration > 0),
    selector
  );
  return page.evaluate((sel) => {
    const a = window.__anims.find((x) => x.el.matches(sel) && x.options.duration > 0);
    return { duration: a.options.duration, transforms: a.keyframes.map((k) => k.transform ?? '').join(' | ') };
  }, selector);
}

test('dialogs scale, sheets and toasts move; under reduced motion all fade within 200 ms', async () => {
  for (const reduced of [false, true]) {
    const { page } = await open('duration=0.3s');
    if (reduced) await page.emulateMedia({ reducedMotion: 'reduce' });
    const closeAll = async () => {
      await settled(page);
      await page.keyboard.press('Escape');
      await page.waitForFunction(() => !document.querySelector('[role=dialog]'));
    };
    const modal = await animationOf(page, '[role=dialog]', () => page.click('[data-testid=open-settings]'));
    await closeAll();
    const scrim = await animationOf(page, '.scrim', () => page.click('[data-testid=open-sheet]'));
    await closeAll();
    const sheet = await animationOf(page, '[role=dialog]', () => page.click('[data-testid=open-sheet]'));
    await closeAll();
    const toast = await animationOf(page, '.toast', () => page.click('[data-testid=show-toast]'));
    if (!reduced) {
      assert.deepEqual([modal.duration, scrim.duration, sheet.duration, toast.duration], [300, 300, 300, 300]);
      assert.match(modal.transforms, /scale\(0\.96/);
      assert.match(sheet.transforms, /translate\(0px, 24px\)/);
      assert.match(toast.transforms, /translate\(0px, 12px\)/);
    } else {
      assert.deepEqual([modal.duration, scrim.duration, sheet.duration, toast.duration], [200, 200, 200, 200]);
      for (const t of [modal.transforms, sheet.transforms, toast.transforms]) {
        assert.doesNotMatch(t, /scale\(0\.|translate\(0px, [1-9]/, t);
      }
    }
    await page.close();
  }
});
