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
  return {
    page,
    // (Found and pressed in one step: the screen may redraw between a look and a press.)
    clickNamed: (name) =>
      app.waitFor(() => page('const b = byName(arguments[0]); if (!b) return false; b.click(); return true', name)),
    text: (css) => page('return document.querySelector(arguments[0])?.textContent.trim() ?? null', css),
    playhead: () => page('return document.querySelector(".roll")?.getAttribute("aria-label")')
  };
}
