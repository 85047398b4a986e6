// The shared controls on a test-only page in a real browser: sizes, theme colours, focus rings, faces.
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

async function open(query, options = {}) {
  const page = await browser.newPage({ viewport: { width: 800, height: 600 }, ...options });
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  await page.goto(`${server.url}/?${query}`);
  await page.waitForSelector('[data-testid=btn]');
  return { page, errors };
}

const box = (page, selector) => page.locator(selector).first().boundingBox();
const css = (page, selector, prop) =>
  page
    .locator(selector)
    .first()
    .evaluate((el, p) => getComputedStyle(el).getPropertyValue(p), prop);

test('controls are 32 px on desktop and 44 px on mobile, compact chips 32 px on both', async () => {
  for (const [ui, size] of [
    ['desktop', 32],
    ['mobile', 44]
  ]) {
    const { page, errors } = await open(`ui=${ui}`);
    const heights = {};
    for (const [name, sel] of Object.entries({
      button: '[data-testid=btn]',
      icon: '[data-testid=btn-icon]',
      input: '[data-testid=input]',
      select: '[data-testid=select]',
      segment: '[data-testid=seg] .shell-btn',
      chip: '[data-testid=seg-compact] .shell-btn'
    })) {
      heights[name] = Math.round((await box(page, sel)).height);
    }
    assert.deepEqual(heights, { button: size, icon: size, input: size, select: size, segment: size, chip: 32 }, ui);
    assert.equal(Math.round((await box(page, '[data-testid=btn-icon]')).width), size);
    await page.click('.edge-menu .shell-menu__trigger');
    assert.equal(Math.round((await box(page, '.shell-menu__option')).height), size);
    assert.deepEqual(errors, []);
    await page.close();
  }
});

test('light and dark themes give their colours; anything but "dark" is light', async () => {
  const light = {
    bg: 'rgb(242, 240, 235)',
    fg: 'rgb(26, 26, 26)',
    btn: 'rgb(255, 255, 255)',
    danger: 'rgb(139, 46, 46)'
  };
  const dark = {
    bg: 'rgb(18, 20, 26)',
    fg: 'rgb(232, 230, 225)',
    btn: 'rgb(42, 48, 60)',
    danger: 'rgb(224, 112, 112)'
  };
  for (const [query, want, roll] of [
    ['', light, '#1a1a1a'],
    ['theme=light', light, '#1a1a1a'],
    ['theme=sepia', light, '#1a1a1a'],
    ['theme=dark', dark, '#0a0c10'],
    ['theme=dark&ui=mobile', dark, '#0a0c10']
  ]) {
    const { page } = await open(query);
    const got = {
      bg: await css(page, 'body', 'background-color'),
      fg: await css(page, 'body', 'color'),
      btn: await css(page, '[data-testid=btn]', 'background-color'),
      danger: await css(page, '.shell-error', 'color')
    };
    assert.deepEqual(got, want, query);
    const tokens = await page.evaluate(() => {
      const s = getComputedStyle(document.documentElement);
      return ['--welno-roll-bg', '--welno-fg', '--control-min-height'].map((t) => s.getPropertyValue(t).trim());
    });
    assert.deepEqual(tokens, [roll, '#e8e6e1', query.includes('mobile') ? '44px' : '32px'], query);
    await page.close();
  }
});

test('keyboard focus shows a 2 px accent ring; a mouse click does not', async () => {
  for (const [theme, accent] of [
    ['light', 'rgb(92, 107, 122)'],
    ['dark', 'rgb(154, 168, 184)']
  ]) {
    const { page } = await open(`theme=${theme}`);
    await page.click('[data-testid=btn]');
    assert.equal(await css(page, '[data-testid=btn]', 'outline-style'), 'none');
    await page.keyboard.press('Tab');
    const ring = await page.evaluate(() => {
      const s = getComputedStyle(document.activeElement);
      return [document.activeElement.textContent, s.outlineStyle, s.outlineWidth, s.outlineColor, s.outlineOffset];
    });
    assert.deepEqual(ring.slice(1), ['solid', '2px', accent, '2px'], theme);
    await page.close();
  }
});

test('both Inter faces load from /fonts', async () => {
  const { page } = await open('');
  const loaded = [];
  page.on('response', (r) => {
    if (r.url().includes('/fonts/')) loaded.push(`${new URL(r.url()).pathname} ${r.status()}`);
  });
  await page.reload();
  await page.evaluate(() => document.fonts.ready);
  const ok = await page.evaluate(() => [
    document.fonts.check('400 15px Inter'),
    document.fonts.check('600 15px Inter')
  ]);
  assert.deepEqual(ok, [true, true]);
  assert.deepEqual(loaded.sort(), ['/fonts/Inter-Regular.woff2 200', '/fonts/Inter-SemiBold.woff2 200']);
  assert.match(await css(page, 'body', 'font-family'), /^Inter, system-ui/);
  await page.close();
});

test('Latin and Cyrillic texts are drawn with Inter in both weights, not a fall-back face', async () => {
  const { page } = await open('');
  await page.evaluate(() => document.fonts.ready);
  // A face without a glyph falls through to the next family: the width then equals the fall-back's.
  const widths = await page.evaluate(async () => {
    const samples = { latin: 'Settings · Practice', cyrillic: 'Настройки · Обучение' };
    const ctx = document.createElement('canvas').getContext('2d');
    const out = {};
    for (const weight of [400, 600]) {
      await document.fonts.load(`${weight} 40px Inter`, samples.latin + samples.cyrillic);
      for (const [script, text] of Object.entries(samples)) {
        ctx.font = `${weight} 40px Inter, monospace`;
        const inter = ctx.measureText(text).width;
        ctx.font = `${weight} 40px monospace`;
        const fallback = ctx.measureText(text).width;
        out[`${weight} ${script}`] = Math.abs(inter - fallback);
      }
    }
    return out;
  });
  for (const [face, difference] of Object.entries(widths)) assert.ok(difference > 20, `${face}: ${difference}`);
  await page.close();
});

test('switching the language redraws texts at once; a toast already built keeps its language', async () => {
  const { page, errors } = await open('');
  await page.click('[data-testid=show-toast]');
  assert.equal(await page.locator('h1').textContent(), 'Settings');
  await page.click('.top .shell-menu__trigger');
  await page.click('.shell-menu__list >> text=Русский');
  assert.equal(await page.locator('h1').textContent(), 'Настройки');
  assert.equal(await page.locator('.brand .shell-meta').textContent(), 'Étude · 96 уд/мин · 12с / 95с');
  assert.equal(await page.locator('[data-testid=btn]').textContent(), 'Играть');
  assert.equal(await page.locator('.toast').textContent(), 'Connected to FP-30X');
  assert.deepEqual(errors, []);
  await page.close();
});
