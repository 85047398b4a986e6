// The learn screens in the real window: the MIDI practice screen with wait-for-keys, its score
// line, phrase loop, tempo and hands, and the notes exercise judging screen keys.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { WindowSession } from './harness.mjs';
import { learnPage } from './learn-page.mjs';

describe('learn screens in the window', { timeout: 180_000 }, () => {
  let app;
  let page, clickNamed, text, playhead;
  before(async () => {
    app = await WindowSession.start();
    ({ page, clickNamed, text, playhead } = learnPage(app));
    const settings = { mode: 'learn', learnSubmode: 'midi', playback: { waitForKeys: true }, audio: { device: { click: true } } };
    await app.script('localStorage.setItem("keyloft.settings", arguments[0]); location.reload(); return true', JSON.stringify(settings));
    await app.waitFor(() => app.script('return document.querySelector("#app")?.dataset.ready === "1"'));
  });
  after(async () => {
    await app?.stop();
  });

  test('with wait-for-keys on and no instrument, play holds at the first note until its screen key is pressed', async () => {
    await app.waitFor(() => page('return !!byName("Play")'));
    await clickNamed('Play');
    await app.waitFor(() => page('return document.body.textContent.includes("Press the highlighted keys to continue")'));
    assert.match(await playhead(), /playhead at 0\.00s$/);
    // The first note's key is lit while the playhead waits for it.
    assert.equal(await page('return key(60).classList.contains("active")'), true);
    await page('press(key(60), "pointerdown"); press(key(60), "pointerup"); return true');
    await app.waitFor(async () => !/playhead at 0\.00s$/.test(await playhead()));
    await clickNamed('Pause');
    await app.waitFor(async () => /^Session summary — /.test(await text('[data-testid="score-line"]')));
    assert.match(await text('[data-testid="score-line"]'), /^Session summary — Correct 1 · Wrong 0 · Misses \d+$/);
    assert.equal(
      await page('return document.querySelector("[data-testid=score-line]").getAttribute("aria-label")'),
      'Session summary'
    );
  });

  test('the roll clips its moving bars with a plain rectangle and paints round top corners in the colour of its ground', async () => {
    const found = await app.script(`
      const layer = document.querySelector('.roll .layer');
      const roll = document.querySelector('.roll');
      const rounded = [];
      for (let e = layer.parentElement; e; e = e.parentElement) {
        const cs = getComputedStyle(e);
        const radii = [cs.borderTopLeftRadius, cs.borderTopRightRadius, cs.borderBottomLeftRadius, cs.borderBottomRightRadius];
        if (cs.overflow !== 'visible' && radii.some((r) => parseFloat(r) > 0)) rounded.push(e.className);
      }
      let ground = roll.parentElement;
      while (getComputedStyle(ground).backgroundColor === 'rgba(0, 0, 0, 0)') ground = ground.parentElement;
      const corner = (which) => {
        const cs = getComputedStyle(roll, which);
        return { width: cs.width, height: cs.height, image: cs.backgroundImage, zIndex: cs.zIndex };
      };
      return { rounded, ground: getComputedStyle(ground).backgroundColor, corners: [corner('::before'), corner('::after')] };`);
    assert.deepEqual(found.rounded, []);
    for (const c of found.corners) {
      assert.ok(parseFloat(c.width) > 0 && c.width === c.height, `corner box ${c.width}×${c.height}`);
      assert.ok(c.image.includes('radial-gradient') && c.image.includes(found.ground), `${c.image} paints ${found.ground}`);
      assert.equal(c.zIndex, '1');
    }
  });

  test('"›" loops the first phrase; tempo and hands follow the buttons', async () => {
    assert.equal(await text('[data-testid="loop-text"]'), 'Whole piece');
    await clickNamed('Next phrase');
    await app.waitFor(async () => (await text('[data-testid="loop-text"]')) === 'Loop 0.00–2.40');
    assert.equal(await text('[data-testid="phrase-label"]'), 'Phrase 1/1');
    await clickNamed('70%');
    await clickNamed('Left');
    const pressed = () =>
      page('return [...document.querySelectorAll("button[aria-pressed=true]")].map((b) => b.textContent.trim())');
    await app.waitFor(async () => (await pressed()).includes('70%'));
    assert.deepEqual((await pressed()).filter((t) => ['70%', 'Left', 'Both', '100%'].includes(t)), ['Left', '70%']);
    await clickNamed('Clear');
    await app.waitFor(async () => (await text('[data-testid="loop-text"]')) === 'Whole piece');
  });

  test('the notes exercise judges a wrong and a right screen key', async () => {
    await clickNamed('Notes');
    await app.waitFor(async () => (await text('[data-testid="exercise-target"]')) === 'F4');
    const feedback = () => text('.feedback');
    await page('press(key(64), "pointerdown"); press(key(64), "pointerup"); return true');
    await app.waitFor(async () => (await feedback()) === 'Wrong — E4');
    await page('press(key(65), "pointerdown"); return true');
    await app.waitFor(async () => (await feedback()) === 'Correct — F4');
    assert.equal(await page('return document.body.textContent.includes("Correct 1") && document.body.textContent.includes("Wrong 1")'), true);
    await page('press(key(65), "pointerup"); return true');
    // A moment later the next note is the target.
    await app.waitFor(async () => (await text('[data-testid="exercise-target"]')) !== 'F4');
  });
});
