// The practice screens in the real window at 800×600 and 1280×800 and in the phone form held
// either way: the whole keyboard shows and the page never scrolls, whatever lines appear, and
// Play and Settings hold still across play, the wait hint and pause; on the phone the roll's hit
// line meets the keys and the time shows once.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { WindowSession } from './harness.mjs';
import { INVENTION, learnPage, smf, track } from './learn-page.mjs';

// A minute of two hands: a right-hand note every half second over a left-hand note every second.
const MINUTE = smf(
  track([], 'A minute'),
  track(Array.from({ length: 120 }, (_, i) => [i / 2, 0, 72 + ((i * 2) % 12), 0.45])),
  track(Array.from({ length: 60 }, (_, i) => [i, 1, 48 + (i % 7), 0.9]))
);

// Boxes and sizes of what must fit and hold still, read in one step.
const MEASURE = `
  const box = (el) => { if (!el) return null; const r = el.getBoundingClientRect();
    return [r.x, r.y, r.width, r.height].map(Math.round).join(','); };
  const keyboards = [...document.querySelectorAll('.keyboard')];
  const kb = keyboards.at(-1)?.getBoundingClientRect();
  const hit = document.querySelector('.roll .hit-line')?.getBoundingClientRect();
  const transport = document.querySelector('[role=toolbar] .play-toggle') ??
    [...document.querySelectorAll('[role=toolbar] button')].find((b) => ['Play', 'Pause'].includes(b.getAttribute('aria-label')));
  const times = [...document.querySelectorAll('p')].filter((p) => p.offsetParent && /\\d+\\.\\d\\ds \\/ \\d+\\.\\d\\ds/.test(p.textContent));
  return {
    inner: innerHeight,
    scroll: document.scrollingElement.scrollHeight,
    keyboardBottom: kb ? Math.ceil(kb.bottom) : null,
    keyboardTop: kb ? kb.top : null,
    hitBottom: hit ? hit.bottom : null,
    rollTop: box(document.querySelector('.roll')),
    play: box(transport),
    settings: box(document.querySelector('button.settings-entry')),
    times: times.length
  };`;

describe('practice screens fit the window', { timeout: 420_000 }, () => {
  let app;
  let page, clickNamed, openPiece, load;
  before(async () => {
    app = await WindowSession.start();
    ({ page, clickNamed, openPiece, load } = learnPage(app));
  });
  after(async () => {
    await app?.stop();
  });

  const measure = () => page(MEASURE);
  const resize = (width, height) => app.request('POST', app.session('/window/rect'), { width, height });
  async function settle(width, height) {
    await resize(width, height);
    await app.waitFor(() => page('return innerWidth === arguments[0] && innerHeight === arguments[1]', width, height));
    await new Promise((r) => setTimeout(r, 300));
  }
  function assertFits(m, where) {
    assert.ok(m.keyboardBottom !== null, `${where}: no keyboard`);
    assert.ok(m.keyboardBottom <= m.inner, `${where}: keyboard bottom ${m.keyboardBottom} below ${m.inner}`);
    assert.ok(m.scroll <= m.inner, `${where}: page scrolls (${m.scroll} > ${m.inner})`);
  }

  const MIDI = { mode: 'learn', learnSubmode: 'midi', playback: { waitForKeys: true } };

  for (const [width, height] of [
    [800, 600],
    [1280, 800]
  ]) {
    test(`${width}×${height}: the demo and a minute of two hands fit through play, the wait hint and pause`, async () => {
      await load(MIDI);
      await settle(width, height);
      for (const piece of ['demo', 'A minute']) {
        if (piece !== 'demo') await openPiece(piece, MINUTE);
        await app.waitFor(() => page('return !!byName("Play")'));
        const still = await measure();
        assertFits(still, `${piece} still`);
        await clickNamed('Play');
        // With wait-for-keys on and no instrument the first note holds play with the wait hint.
        await app.waitFor(() => page('return document.body.textContent.includes("Press the highlighted keys to continue")'));
        const waiting = await measure();
        assertFits(waiting, `${piece} waiting`);
        await clickNamed('Pause');
        await app.waitFor(() => page('return /^Session summary/.test(document.querySelector("[data-testid=score-line]").textContent.trim())'));
        const paused = await measure();
        assertFits(paused, `${piece} paused`);
        for (const [what, m] of [
          ['waiting', waiting],
          ['paused', paused]
        ]) {
          assert.equal(m.play, still.play, `${piece} ${what}: Play/Pause moved or resized`);
          assert.equal(m.settings, still.settings, `${piece} ${what}: Settings moved`);
          assert.equal(m.rollTop, still.rollTop, `${piece} ${what}: the roll moved`);
        }
        await clickNamed('Reset');
      }
    });

    test(`${width}×${height}: the exercises and free play fit, with Settings where the learn screen has it`, async () => {
      await load(MIDI);
      await settle(width, height);
      const learn = await measure();
      for (const settings of [
        { mode: 'learn', learnSubmode: 'notes' },
        { mode: 'learn', learnSubmode: 'chords' },
        { mode: 'free' }
      ]) {
        await load(settings);
        const m = await measure();
        assertFits(m, JSON.stringify(settings));
        assert.equal(m.settings, learn.settings, `${JSON.stringify(settings)}: Settings moved`);
      }
      // A right answer brings a new target name and a feedback line; statistics and keys stay put.
      await load({ mode: 'learn', learnSubmode: 'notes' });
      const boxes = () =>
        page(`const box = (css) => { const r = document.querySelector(css).getBoundingClientRect();
          return [r.x, r.y, r.width, r.height].map(Math.round).join(','); };
          return { stats: box('.exercise .stats'), keys: box('.exercise .keyboard'), target: document.querySelector('[data-testid=exercise-target]').textContent };`);
      const before = await boxes();
      await page('press(key(65), "pointerdown"); press(key(65), "pointerup"); return true');
      await app.waitFor(async () => (await boxes()).target !== before.target);
      const after = await boxes();
      assert.equal(after.stats, before.stats, `statistics moved from ${before.target} to ${after.target}`);
      assert.equal(after.keys, before.keys);
    });
  }

  // What the window shows of the practice screen: the roll, every key, every control's box.
  const LAYOUT = `
    const box = (el) => { const r = el.getBoundingClientRect(); return [r.x, r.y, r.width, r.height].map(Math.round).join(','); };
    const keys = [...document.querySelectorAll('.keyboard .key')].map((k) => k.getBoundingClientRect());
    return {
      roll: Math.round(document.querySelector('.roll').getBoundingClientRect().height),
      keys: keys.length,
      keysOutside: keys.filter((k) => k.left < 0 || k.top < 0 || k.right > innerWidth + 0.5 || k.bottom > innerHeight + 0.5).length,
      scroll: [document.scrollingElement.scrollHeight - innerHeight, document.scrollingElement.scrollWidth - innerWidth],
      boxes: [...document.querySelectorAll('.top, .choices, .choices button, .roll, .keyboard, button.settings-entry, .midi-toggle')].map(box)
    };`;

  for (const [locale, t] of [
    ['en', { play: 'Play', pause: 'Pause', open: 'Open MIDI', wait: 'Press the highlighted keys to continue' }],
    ['ru', { play: 'Играть', pause: 'Пауза', open: 'Открыть MIDI', wait: 'Нажмите подсвеченные клавиши, чтобы продолжить' }]
  ]) {
    test(`800×600 in ${locale}: a two-part invention gets a roll of 240 px or more over the whole keyboard, and the wait hint moves nothing`, async () => {
      await load({ locale, ...MIDI });
      await settle(800, 600);
      await openPiece(`Invention ${locale}`, INVENTION, t.open);
      await app.waitFor(() => page('return !!byName(arguments[0])', t.play));
      const still = await page(LAYOUT);
      assert.ok(still.roll >= 240, `the roll is ${still.roll} px`);
      assert.equal(still.keys, 88);
      assert.equal(still.keysOutside, 0, 'keys outside the window');
      assert.deepEqual(still.scroll, [0, 0], 'the page scrolls');
      await clickNamed(t.play);
      await app.waitFor(() => page('return document.body.textContent.includes(arguments[0])', t.wait));
      const waiting = await page(LAYOUT);
      assert.deepEqual(waiting.boxes, still.boxes, 'something moved when the wait hint showed');
      assert.deepEqual(waiting.scroll, [0, 0]);
      await clickNamed(t.pause);
    });
  }

  test('800×600: the connect bar of Learn MIDI, Notes and Free opens its panel on top; Scan is clickable and plays no note', async () => {
    for (const settings of [
      { mode: 'learn', learnSubmode: 'midi' },
      { mode: 'learn', learnSubmode: 'notes' },
      { mode: 'free' }
    ]) {
      const where = JSON.stringify(settings);
      await load(settings);
      await settle(800, 600);
      await page(`window.__keyPressed = false;
        document.addEventListener('pointerdown', (e) => { if (e.target.closest('.key')) window.__keyPressed = true; }, true);
        return true`);
      await app.click('.midi-toggle');
      await app.waitFor(() => page('return !!document.querySelector(".scan")'));
      await new Promise((r) => setTimeout(r, 400));
      const atScan = await page(`const scan = document.querySelector('.scan');
        const r = scan.getBoundingClientRect();
        const hit = document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2);
        return { onTop: scan === hit || scan.contains(hit), hit: hit?.outerHTML.slice(0, 80) ?? null,
          inside: r.top >= 0 && r.left >= 0 && r.bottom <= innerHeight && r.right <= innerWidth };`);
      assert.ok(atScan.onTop, `${where}: at Scan lies ${atScan.hit}`);
      assert.ok(atScan.inside, `${where}: Scan is outside the window`);
      await app.click('.scan');
      await new Promise((r) => setTimeout(r, 200));
      assert.equal(await page('return window.__keyPressed'), false, `${where}: clicking Scan pressed a key`);
    }
  });

  test('phone form: the exercise bar\'s buttons share one height', async () => {
    await load({ mode: 'learn', learnSubmode: 'notes' }, '?ui=mobile');
    await settle(800, 600);
    await clickNamed('Notes');
    await app.waitFor(() => page('return !!document.querySelector(".exercise .controls button")'));
    const heights = await page(
      'return [...document.querySelectorAll(".exercise .controls button")].map((b) => Math.round(b.getBoundingClientRect().height))'
    );
    assert.ok(heights.length >= 4, `buttons: ${heights}`);
    assert.equal(new Set(heights).size, 1, `heights: ${heights}`);
  });

  test('phone form held sideways and upright: the hit line meets the keys and the time shows once', async () => {
    await load({ mode: 'learn', learnSubmode: 'midi' }, '?ui=mobile');
    await settle(800, 600);
    await openPiece('A minute', MINUTE, 'MIDI file');
    await app.waitFor(() => page('return !!document.querySelector(".roll .hit-line")'));
    const sideways = await measure();
    assertFits(sideways, 'phone sideways');
    assert.ok(Math.abs(sideways.hitBottom - sideways.keyboardTop) <= 2, `hit line ${sideways.hitBottom}, keys ${sideways.keyboardTop}`);
    assert.equal(sideways.times, 1);
    await clickNamed('Play');
    await app.waitFor(() => page('return !!byName("Pause")'));
    const playing = await measure();
    assertFits(playing, 'phone playing');
    assert.equal(playing.play, sideways.play);
    assert.equal(playing.times, 1);
    await clickNamed('Pause');

    // Upright the keys give way to the rotate hint; the screen still fits and the time shows once.
    await settle(400, 760);
    await app.waitFor(() => page('return !document.querySelector(".keyboard")'));
    const upright = await measure();
    assert.ok(upright.scroll <= upright.inner, `upright: page scrolls (${upright.scroll} > ${upright.inner})`);
    assert.equal(upright.times, 1);
  });

  test('phone form upright in Russian: every tab label on one line, the icons in a row', async () => {
    await load({ locale: 'ru', mode: 'free' }, '?ui=mobile');
    await settle(360, 760);
    await app.waitFor(() => page('return document.querySelectorAll(".tab-bar .tab").length === 4'));
    const tabs = await page(`return [...document.querySelectorAll('.tab-bar .tab')].map((t) => {
      const label = t.querySelector('.tab-label');
      const lines = Math.round(label.getBoundingClientRect().height / parseFloat(getComputedStyle(label).lineHeight));
      return { text: label.textContent.trim(), lines, whole: label.scrollWidth <= label.clientWidth,
        iconTop: Math.round(t.querySelector('.tab-icon-wrap').getBoundingClientRect().top) };
    })`);
    assert.ok(tabs.some((t) => t.text === 'Свободная игра'), JSON.stringify(tabs));
    for (const t of tabs) assert.ok(t.lines === 1 && t.whole, `${t.text}: ${t.lines} lines, whole ${t.whole}`);
    assert.equal(new Set(tabs.map((t) => t.iconTop)).size, 1, JSON.stringify(tabs));
  });
});
