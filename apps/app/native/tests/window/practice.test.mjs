// MIDI practice and the chord exercise in the real window from a fresh profile with no
// instrument: hands by register on a two-part piano file, drums left out of a piece, the
// wait-for-keys hold released by the screen keyboard, and a chord clicked note by note.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { WindowSession } from './harness.mjs';
import { learnPage, PAGE_HELPERS, smf, track } from './learn-page.mjs';

// The usual piano layout: first track and channel the treble, second the bass.
const TWO_HANDS = smf(
  track([], 'Two hands'),
  track([[0, 0, 72, 0.9], [1, 0, 76, 0.9]]),
  track([[0, 1, 48, 1.9]])
);
// Three piano notes with a drum part (channel 10) between and after them.
const WITH_DRUMS = smf(
  track([], 'With drums'),
  track([[0, 0, 60, 0.4], [0.5, 0, 62, 0.4], [1, 0, 64, 0.4]]),
  track([[0.25, 9, 36, 0.1], [0.75, 9, 42, 0.1], [1.25, 9, 38, 0.1], [2, 9, 49, 0.5]])
);

describe('practice without an instrument in the window', { timeout: 240_000 }, () => {
  let app;
  let page, clickNamed, text, roll, openPiece;
  before(async () => {
    app = await WindowSession.start();
    ({ page, clickNamed, text, playhead: roll, openPiece } = learnPage(app));
    await app.waitFor(() => app.script('return document.querySelector("#app")?.dataset.ready === "1"'));
  });
  after(async () => {
    await app?.stop();
  });

  const playhead = async () => Number(/playhead at ([\d.]+)s$/.exec(await roll())?.[1]);
  const score = () => text('[data-testid="score-line"]');

  test('Easy preset, Play: the hold is released by clicking the lit screen key, and the score counts it', async () => {
    await clickNamed('Easy');
    await app.waitFor(async () => (await text('[data-testid="wait-for-keys"]')) === 'Wait for keys: on');
    await clickNamed('Play');
    // The demo scale is one line, all in the right hand: the hold comes at its first notes
    // (a slow frame may step past one).
    await app.waitFor(() => page('return document.body.textContent.includes("Press the highlighted keys to continue")'), 60_000);
    const heldAt = await playhead();
    const lit = await page('return lit()');
    assert.ok(heldAt < 1, `held at ${heldAt}`);
    assert.equal(lit.length, 1);
    assert.ok([60, 62].includes(lit[0]), `lit ${lit}`);
    await page('click(arguments[0]); return true', lit[0]);
    await app.waitFor(async () => (await playhead()) > heldAt + 0.05);
    await app.waitFor(async () => (await score()) === 'Correct 1 · Wrong 0 · Misses 0');
    await clickNamed('Pause');
  });

  test('a two-part piano file: "Right" lights only the treble part', async () => {
    await openPiece('Two hands', TWO_HANDS);
    await clickNamed('Right');
    await app.waitFor(async () => JSON.stringify(await page('return lit()')) === '[72]');
    const bars = await page(`return [...document.querySelectorAll('.roll .bar')].map((b) =>
      (b.classList.contains('right') ? 'right' : 'left') + (b.classList.contains('inactive') ? ' dimmed' : ''))`);
    assert.deepEqual(bars.sort(), ['left dimmed', 'right', 'right']);
    await clickNamed('Left');
    await app.waitFor(async () => JSON.stringify(await page('return lit()')) === '[48]');
  });

  test('a piece with drums: no drum columns, and misses count only the piano notes', async () => {
    await openPiece('With drums', WITH_DRUMS);
    // Both hands, full tempo, no waiting.
    await clickNamed('Hard');
    await app.waitFor(async () => (await page('return document.querySelectorAll(".roll .bar").length')) === 3);
    assert.equal(await page('return document.querySelector("[data-testid=wait-for-keys]") === null'), true);
    await clickNamed('Play');
    await app.waitFor(async () => /^Session summary — /.test(await score()), 30_000);
    assert.equal(await score(), 'Session summary — Correct 0 · Wrong 0 · Misses 3');
  });

  test('the chords exercise: clicking C4, E4 and G4 in turn is judged right', async () => {
    await clickNamed('Chords');
    await app.waitFor(async () => (await text('[data-testid="exercise-target"]')) === 'C maj');
    await page('click(60); click(64); return true');
    assert.deepEqual(await page('return [...document.querySelectorAll(".chord-note.held")].map((n) => n.textContent)'), ['C4', 'E4']);
    // The feedback shows until the next chord comes, 280 ms after the hit.
    const feedback = await app.run(PAGE_HELPERS + `click(67); await new Promise((r) => setTimeout(r, 60));
      return document.querySelector('.feedback').textContent.trim()`);
    assert.deepEqual(feedback, { value: 'Correct — C maj' });
    assert.equal(await page('return document.body.textContent.includes("Correct 1")'), true);
  });
});
