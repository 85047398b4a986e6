// A keyboard walk through the real window with real key presses: Tab from the top reaches Play,
// Space or Enter plays and the same key pauses with the focus kept (on the phone form too), the
// piano keys are one tab stop moved by the arrows and sounded by Space, Escape gives the focus back
// to the control that opened a dialog, and the search page opens with its field focused.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { WindowSession } from './harness.mjs';
import { learnPage, smf, track } from './learn-page.mjs';

const SHORT = smf(track([], 'Short'), track([[0, 0, 60, 0.9], [1, 0, 64, 0.9], [2, 0, 67, 0.9]]));

// WebDriver's codes of the keys the walk presses.
const CODES = {
  Tab: '\uE004',
  Enter: '\uE007',
  Shift: '\uE008',
  Escape: '\uE00C',
  Space: '\uE00D',
  End: '\uE010',
  Home: '\uE011',
  ArrowLeft: '\uE012',
  ArrowRight: '\uE014'
};

// What has the focus: its name (label or text), its piano key if it is one, and its id.
const FOCUSED = `const el = document.activeElement;
  if (!el || el === document.body) return null;
  return { name: el.getAttribute('aria-label') ?? el.textContent.trim(), midi: el.dataset.midi ? Number(el.dataset.midi) : null,
    id: el.id, inDialog: !!el.closest('[role=dialog]'), marked: el.dataset.walk ?? null };`;

describe('the keyboard reaches and drives the screens', { timeout: 300_000 }, () => {
  let app;
  let page, openPiece, load;
  before(async () => {
    app = await WindowSession.start();
    ({ page, openPiece, load } = learnPage(app));
  });
  after(async () => {
    await app?.stop();
  });

  const actions = (list) => app.request('POST', app.session('/actions'), { actions: [{ type: 'key', id: 'keys', actions: list }] });
  const down = (key) => ({ type: 'keyDown', value: CODES[key] });
  const up = (key) => ({ type: 'keyUp', value: CODES[key] });
  const press = (...keys) => actions(keys.flatMap((k) => [down(k), up(k)]));
  const focused = () => page(FOCUSED);
  // Presses Tab until `found` holds for the focused element, at most `most` times; the names passed.
  async function tabTo(found, most = 40) {
    const passed = [];
    for (let i = 0; i < most; i++) {
      await press('Tab');
      const now = await focused();
      passed.push(now?.name ?? '<nothing>');
      if (now && found(now)) return { now, passed };
    }
    assert.fail(`not reached in ${most} presses of Tab: ${passed.join(' | ')}`);
  }
  // Waits for a step; one that does not come fails with its name and where the focus is.
  const until = (what, check, ms = 10_000) =>
    app.waitFor(check, ms).catch(async () => assert.fail(`${what}: not reached; the focus is on ${JSON.stringify(await focused())}`));
  // Marks the button named `name` and gives it the focus, so a later check knows it is the same one.
  const focusNamed = (name) =>
    app.waitFor(() => page('const b = byName(arguments[0]); if (!b) return false; b.dataset.walk = "opener"; b.focus(); return true', name));

  test('Tab from the top reaches Play; Space and Enter play and pause with the focus kept on the button', async () => {
    await load({ mode: 'learn', learnSubmode: 'midi' });
    await app.waitFor(() => page('return !!byName("Play")'));
    const { now, passed } = await tabTo((f) => f.name === 'Play');
    assert.equal(passed[0], 'Learn', `the walk starts in the header: ${passed.join(' | ')}`);
    assert.equal(passed.at(-2), 'Open MIDI', passed.join(' | '));
    assert.equal(now.midi, null);
    await page('document.activeElement.dataset.walk = "play"; return true');
    for (const key of ['Space', 'Enter']) {
      await press(key);
      await until(`${key} plays`, async () => (await focused())?.name === 'Pause');
      assert.equal((await focused()).marked, 'play', `${key} moved the focus off the button`);
      await press(key);
      await until(`${key} again pauses`, async () => (await focused())?.name === 'Play');
      assert.equal((await focused()).marked, 'play', `${key} again moved the focus off the button`);
    }
  });

  test('the piano keys are one tab stop: arrows move along them, Space and Enter sound the focused key while held', async () => {
    // Play has the focus from the walk before.
    assert.equal((await focused())?.name, 'Play');
    const { now } = await tabTo((f) => f.midi !== null);
    assert.equal(now.midi, 60);
    assert.equal(await page('return [...document.querySelectorAll("[data-midi]")].filter((k) => k.tabIndex === 0).length'), 1);
    await press('ArrowRight', 'ArrowRight', 'ArrowLeft');
    assert.equal((await focused()).midi, 61);
    // The focused key shows a ring.
    const ring = await page('const s = getComputedStyle(document.activeElement); return [s.outlineStyle, parseFloat(s.outlineWidth)]');
    assert.equal(ring[0], 'solid');
    assert.ok(ring[1] >= 2, `ring ${ring}`);
    // One Tab leaves the keyboard; Shift+Tab comes back to the key last focused.
    await press('Tab');
    assert.equal((await focused())?.midi ?? null, null);
    await actions([down('Shift'), down('Tab'), up('Tab'), up('Shift')]);
    assert.equal((await focused()).midi, 61);
    await press('End');
    assert.equal((await focused()).midi, 108);
    await press('Home');
    assert.equal((await focused()).midi, 21);

    // Free play lights what the screen keys sound: held, the key lights; let go, it goes dark.
    await load({ mode: 'free' });
    await tabTo((f) => f.midi !== null);
    await press('ArrowRight');
    assert.equal((await focused()).midi, 61);
    for (const key of ['Space', 'Enter']) {
      assert.equal(await page('return lit().includes(61)'), false);
      await actions([down(key)]);
      await until(`${key} held lights the key`, () => page('return lit().includes(61)'));
      await actions([up(key)]);
      await until(`${key} let go darkens the key`, () => page('return !lit().includes(61)'));
      assert.equal((await focused()).midi, 61);
    }
  });

  test('Escape closes a dialog or sheet and gives the focus back to the control that opened it', async () => {
    for (const [query, opener] of [
      ['', 'Settings'],
      ['', 'Open MIDI'],
      ['?ui=mobile', 'Settings']
    ]) {
      await load({ mode: 'learn', learnSubmode: 'midi' }, query);
      await focusNamed(opener);
      await press('Enter');
      await until(`${opener}${query}: the dialog has the focus`, async () => (await focused())?.inDialog === true);
      await press('Escape');
      await app.waitFor(() => page('return !document.querySelector("[role=dialog]")'));
      await until(`${opener}${query}: back on the opener`, async () => (await focused())?.marked === 'opener');
    }
  });

  test('the phone form: Space on Play plays and Space again pauses, the focus kept', async () => {
    await load({ mode: 'learn', learnSubmode: 'midi' }, '?ui=mobile');
    await openPiece('Short', SHORT, 'MIDI file');
    await focusNamed('Play');
    await press('Space');
    await until('Space plays', async () => (await focused())?.name === 'Pause');
    assert.equal((await focused()).marked, 'opener');
    await press('Space');
    await until('Space again pauses', async () => (await focused())?.name === 'Play');
    assert.equal((await focused()).marked, 'opener');
  });

  test('the search page opens with its field focused, from the mode buttons and the phone tab bar', async () => {
    for (const [query, opener] of [
      ['', () => focusNamed('Search')],
      ['?ui=mobile', () => app.waitFor(() => page(`const tab = [...document.querySelectorAll('.tab-bar .tab')].find((t) => t.textContent.trim() === 'Search');
        if (!tab) return false; tab.focus(); return true`))]
    ]) {
      await load({ mode: 'learn', learnSubmode: 'midi' }, query);
      await opener();
      await press('Enter');
      await until(`search${query}: the field focused`, async () => (await focused())?.id === 'search-q');
    }
  });
});
