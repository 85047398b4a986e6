// The practice screens in the real window at 800×600 and 1280×800 and in the phone form held
// either way: the whole keyboard shows and the page never scrolls, whatever lines appear, and
// Play and Settings hold still across play, the wait hint and pause; on the phone the roll's hit
// line meets the keys and the time shows once.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { WindowSession } from './harness.mjs';
import { learnPage, smf, track } from './learn-page.mjs';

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
