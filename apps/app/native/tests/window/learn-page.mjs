// Page helpers of the learn screens' walks: buttons by their visible text or accessible name,
// keyboard keys pressed the way the page hears a mouse, and texts.
export const PAGE_HELPERS = `
  const byName = (name) => [...document.querySelectorAll('button')].find(
    (b) => (b.getAttribute('aria-label') ?? b.textContent.trim()) === name);
  const key = (n) => document.querySelector('[data-midi="' + n + '"]');
  const lit = () => [...document.querySelectorAll('.key.active')].map((k) => Number(k.dataset.midi));
  const press = (el, type) => el.dispatchEvent(new PointerEvent(type, { pointerId: 1, bubbles: true, isPrimary: true }));
  const click = (n) => { press(key(n), 'pointerdown'); press(key(n), 'pointerup'); };`;

export function learnPage(app) {
  const page = (body, ...args) => app.script(PAGE_HELPERS + body, ...args);
  // (Found and pressed in one step: the screen may redraw between a look and a press.)
  const clickNamed = (name) =>
    app.waitFor(() => page('const b = byName(arguments[0]); if (!b) return false; b.click(); return true', name));
  return {
    page,
    clickNamed,
    // Puts the file in the saved library, then opens it as a user does: the button that opens the
    // library ("Open MIDI", or "MIDI file" on the phone's learn hub) and the file's row.
    async openPiece(title, bytes, opener = 'Open MIDI') {
      const saved = await app.run(
        'return await window.__KEYLOFT_INTERNALS__.invoke("library_import_local_midi", args[0])',
        { id: title, title, base64: bytes.toString('base64') }
      );
      if (saved.error !== undefined) throw new Error(`import of ${title}: ${saved.error}`);
      await clickNamed(opener);
      await app.waitFor(() =>
        page(`const row = [...document.querySelectorAll('.saved-list button')].find((b) => b.textContent.includes(arguments[0]));
          if (!row) return false; row.click(); return true`, title));
      await app.waitFor(() => page('return !document.querySelector(".saved-list")'));
    },
    // Starts the pages afresh with these settings and this query ("?ui=mobile"), and waits until ready.
    async load(settings, query = '') {
      await app.script(
        'localStorage.setItem("keyloft.settings", arguments[0]); location.href = "/" + arguments[1]; return true',
        JSON.stringify(settings),
        query
      );
      await new Promise((r) => setTimeout(r, 300));
      await app.waitFor(() => app.script('return document.querySelector("#app")?.dataset.ready === "1"'));
    },
    text: (css) => page('return document.querySelector(arguments[0])?.textContent.trim() ?? null', css),
    playhead: () => page('return document.querySelector(".roll")?.getAttribute("aria-label")')
  };
}

// A Standard MIDI File at 480 ticks per quarter and the default 120 BPM: 960 ticks a second.
const varLen = (v) => {
  const out = [v & 0x7f];
  for (v = Math.floor(v / 128); v > 0; v = Math.floor(v / 128)) out.unshift((v & 0x7f) | 0x80);
  return out;
};
const u32 = (v) => [(v >>> 24) & 0xff, (v >>> 16) & 0xff, (v >>> 8) & 0xff, v & 0xff];
/** A track from [seconds, channel, key, length in seconds] notes. */
export function track(notes, name) {
  const events = [];
  for (const [at, channel, key, length] of notes) {
    events.push([Math.round(at * 960), 0x90 | channel, key, 100]);
    events.push([Math.round((at + length) * 960), 0x80 | channel, key, 0]);
  }
  events.sort((a, b) => a[0] - b[0]);
  const body = [];
  if (name) body.push(0, 0xff, 0x03, name.length, ...Buffer.from(name));
  let tick = 0;
  for (const [at, ...bytes] of events) {
    body.push(...varLen(at - tick), ...bytes);
    tick = at;
  }
  body.push(0, 0xff, 0x2f, 0);
  return [0x4d, 0x54, 0x72, 0x6b, ...u32(body.length), ...body];
}
export const smf = (...tracks) =>
  Buffer.from([0x4d, 0x54, 0x68, 0x64, 0, 0, 0, 6, 0, 1, 0, tracks.length, 0x01, 0xe0, ...tracks.flat()]);

// The opening bars of a two-part invention in C major (sixteenths over eighths), four times over:
// a real piece's density and range for the practice screens, one track a hand as such files come.
// Each voice is [length in sixteenths, key or 0 for a rest].
const INVENTION_RH = [
  [1, 0], [1, 60], [1, 62], [1, 64], [1, 65], [1, 62], [1, 64], [1, 60], [2, 67], [2, 72], [2, 71], [2, 72],
  [1, 74], [1, 67], [1, 69], [1, 71], [1, 72], [1, 69], [1, 71], [1, 67], [2, 74], [2, 79], [2, 77], [2, 79],
  [1, 76], [1, 81], [1, 79], [1, 77], [1, 76], [1, 79], [1, 77], [1, 81],
  [1, 79], [1, 77], [1, 76], [1, 74], [1, 72], [1, 76], [1, 74], [1, 77],
  [1, 76], [1, 74], [1, 72], [1, 71], [1, 69], [1, 72], [1, 71], [1, 74],
  [1, 72], [1, 71], [1, 69], [1, 67], [1, 66], [1, 69], [1, 67], [1, 71]
];
const INVENTION_LH = [
  [9, 0], [1, 48], [1, 50], [1, 52], [1, 53], [1, 50], [1, 52], [1, 48],
  [2, 55], [2, 43], [5, 0], [1, 55], [1, 57], [1, 59], [1, 60], [1, 57], [1, 59], [1, 55],
  [2, 60], [2, 59], [2, 60], [2, 62], [2, 64], [2, 55], [2, 57], [2, 59],
  [2, 60], [2, 52], [2, 54], [2, 55], [2, 57], [2, 47], [2, 48], [2, 50]
];
function voice(steps, channel) {
  const sixteenth = 0.125; // at 120 BPM
  const notes = [];
  let at = 0;
  for (let pass = 0; pass < 4; pass++) {
    for (const [length, key] of steps) {
      if (key) notes.push([at * sixteenth, channel, key, length * sixteenth * 0.9]);
      at += length;
    }
  }
  return notes;
}
export const INVENTION = smf(
  track([], 'Invention'),
  track(voice(INVENTION_RH, 0), 'Right'),
  track(voice(INVENTION_LH, 1), 'Left')
);
