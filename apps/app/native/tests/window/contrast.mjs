// The contrast check of the window tests: for every visible text element of the page its colour
// against the background actually painted under it, and for every icon drawn in the text colour
// the same at the control threshold. Runs in the page; returns the failures.

// Page script: `return` gives [{ element, text, ratio, need, fg, bg }] for what falls short.
export const CONTRAST_CHECK = `
  const parse = (() => {
    const canvas = document.createElement('canvas');
    canvas.width = canvas.height = 1;
    const ctx = canvas.getContext('2d', { willReadFrequently: true });
    return (css) => {
      const m = /^rgba?\\(([^)]+)\\)$/.exec(css) ?? /^color\\(srgb ([^)]+)\\)$/.exec(css);
      if (m) {
        const parts = m[1].split(/[\\s,/]+/).filter(Boolean).map(Number);
        const scale = css.startsWith('color(') ? 255 : 1;
        return [parts[0] * scale, parts[1] * scale, parts[2] * scale, parts.length > 3 ? parts[3] : 1];
      }
      // Any other notation: painted once over nothing and read back.
      ctx.clearRect(0, 0, 1, 1);
      ctx.fillStyle = '#000';
      ctx.fillStyle = css;
      ctx.fillRect(0, 0, 1, 1);
      const d = ctx.getImageData(0, 0, 1, 1).data;
      return d[3] === 0 ? [0, 0, 0, 0] : [d[0], d[1], d[2], d[3] / 255];
    };
  })();
  const over = (top, under) => {
    const a = top[3];
    return [0, 1, 2].map((i) => top[i] * a + under[i] * (1 - a)).concat(1);
  };
  const mix = (a, b, t) => [0, 1, 2].map((i) => a[i] * (1 - t) + b[i] * t).concat(1);
  const lum = (c) => {
    const [r, g, b] = c.slice(0, 3).map((v) => { v /= 255; return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4; });
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
  };
  const ratio = (a, b) => { const [x, y] = [lum(a), lum(b)].sort((p, q) => q - p); return (x + 0.05) / (y + 0.05); };
  const hex = (c) => '#' + c.slice(0, 3).map((v) => Math.round(v).toString(16).padStart(2, '0')).join('');
  // The colours of a gradient's stops; every stop is tried and the worst counts.
  const stops = (image) => (image.match(/(rgba?|color)\\([^()]*\\)/g) ?? []).map(parse);

  // The painted colours of a text (or icon) colour and what lies under it: each element's
  // background composited from the root down over the window's white, each element's opacity
  // fading all it holds (background and text) into what lies behind it. A gradient gives one
  // result per stop (the worst counts); a picture under the text gives null (not judged).
  // A drawing (role=img, e.g. the falling-notes roll) that an overlaid text sits on without
  // being inside it: the text is judged against the drawing's own ground, not the page's.
  function drawingUnder(el) {
    const r = el.getBoundingClientRect();
    for (const n of document.elementsFromPoint(r.left + r.width / 2, r.top + r.height / 2)) {
      if (n === el || n.contains(el) || el.contains(n)) continue;
      const img = n.closest('[role=img]');
      if (img && !img.contains(el)) return img;
    }
    return null;
  }
  function painted(el, colour) {
    const drawing = drawingUnder(el);
    const chain = [];
    for (let n = el; n && !(drawing && n.contains(drawing)); n = n.parentElement) chain.unshift(n);
    const styles = chain.map((n) => getComputedStyle(n));
    if (styles.some((s) => /url\\(/.test(s.backgroundImage))) return null;
    const ground = drawing ? painted(drawing, [0, 0, 0, 0]) : [{ bg: [255, 255, 255, 1] }];
    if (!ground) return null;
    const out = [];
    const walk = (i, under, unders) => {
      if (i === chain.length) {
        let fg = over(colour, under);
        let bg = under;
        for (let j = chain.length - 1; j >= 0; j--) {
          const o = Number(styles[j].opacity);
          fg = mix(unders[j], fg, o);
          bg = mix(unders[j], bg, o);
        }
        out.push({ fg, bg });
        return;
      }
      const s = styles[i];
      const base = over(parse(s.backgroundColor), under);
      const grad = s.backgroundImage && s.backgroundImage !== 'none' ? stops(s.backgroundImage) : [];
      const choices = grad.length ? grad.map((c) => over(c, base)) : [base];
      for (const c of choices) walk(i + 1, c, [...unders, under]);
    };
    for (const g of ground) walk(0, g.bg, []);
    return out;
  }
  function visible(el) {
    if (!el.getClientRects().length) return false;
    const r = el.getBoundingClientRect();
    // Visually hidden text (1 px clipped boxes) is for screen readers only.
    if (r.width <= 1 || r.height <= 1) return false;
    if (r.bottom <= 0 || r.right <= 0 || r.top >= innerHeight || r.left >= innerWidth) return false;
    const s = getComputedStyle(el);
    if (s.visibility !== 'visible') return false;
    for (let n = el; n; n = n.parentElement) if (Number(getComputedStyle(n).opacity) === 0) return false;
    return true;
  }
  const describe = (el) => {
    const cls = [...el.classList].filter((c) => !c.startsWith('svelte-')).slice(0, 3).join('.');
    const parent = el.parentElement;
    const pcls = parent ? [...parent.classList].filter((c) => !c.startsWith('svelte-')).slice(0, 2).join('.') : '';
    return (parent ? parent.tagName.toLowerCase() + (pcls ? '.' + pcls : '') + ' > ' : '') +
      el.tagName.toLowerCase() + (cls ? '.' + cls : '');
  };
  const failures = [];
  function judge(el, colourCss, text, need) {
    // Inactive controls are outside the contrast rule; a dialog leaving or a page behind a modal
    // (inert) is not read.
    if (el.closest(':disabled, [aria-disabled="true"], [inert], [aria-hidden="true"]:not(svg)')) return;
    const results = painted(el, parse(colourCss));
    if (!results) return;
    let worst = null;
    for (const { fg, bg } of results) {
      const r = ratio(fg, bg);
      if (!worst || r < worst.ratio) worst = { ratio: r, fg: hex(fg), bg: hex(bg) };
    }
    if (worst && worst.ratio < need) {
      failures.push({ element: describe(el), text: text.slice(0, 40), ratio: Math.round(worst.ratio * 100) / 100, need, fg: worst.fg, bg: worst.bg });
    }
  }
  for (const el of document.body.querySelectorAll('*')) {
    if (el.closest('svg') && el.tagName.toLowerCase() !== 'svg') continue;
    if (!visible(el)) continue;
    const s = getComputedStyle(el);
    const tag = el.tagName.toLowerCase();
    if (tag === 'svg') {
      // Icons drawn in the text colour are graphics of a control: 3:1.
      const stroke = el.getAttribute('stroke') === 'currentColor' || el.getAttribute('fill') === 'currentColor';
      if (stroke) judge(el, s.color, '<icon>', 3);
      continue;
    }
    let text = '';
    for (const node of el.childNodes) if (node.nodeType === 3) text += node.textContent;
    if ((tag === 'input' && ['text', 'search', 'url', ''].includes(el.type)) || tag === 'textarea') text = el.value;
    if (tag === 'select') text = el.selectedOptions[0]?.textContent ?? '';
    text = text.trim();
    if (!text) continue;
    const size = parseFloat(s.fontSize);
    const bold = Number(s.fontWeight) >= 700;
    const large = size >= 24 || (bold && size >= 18.66);
    judge(el, s.color, text, large ? 3 : 4.5);
  }
  return failures;`;

// Runs the check and gives one line per failure, named by where it was found.
export async function contrastFailures(app, where) {
  const found = await app.script(CONTRAST_CHECK);
  return found.map((f) => `${where}: ${f.element} "${f.text}" ${f.ratio}:1 < ${f.need} (${f.fg} on ${f.bg})`);
}
