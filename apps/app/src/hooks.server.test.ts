import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import { startupPieceBootScript } from '$features/root/boot';
import { themeBootScript } from '$shared/lib/settings';
import { injectBootScripts } from './hooks.server';

describe('boot scripts in the page document', () => {
  it.each([
    [
      'the theme, first in the head',
      '<head>\n<meta charset="utf-8" />\n%keyloft.themeBoot%\n<link rel="icon">',
      `<head>\n<meta charset="utf-8" />\n<script>${themeBootScript}</script>\n<link rel="icon">`
    ],
    [
      'the demo piece',
      '<head>\n%keyloft.startupPieceBoot%\n<link rel="icon">',
      `<head>\n<script>${startupPieceBootScript}</script>\n<link rel="icon">`
    ]
  ])('%s: the script takes the place of its placeholder', (_, html, expected) => {
    expect(injectBootScripts(html)).toBe(expected);
  });

  it('the document template keeps no placeholder of ours, and the theme runs before the piece request', () => {
    const html = injectBootScripts(readFileSync(new URL('./app.html', import.meta.url), 'utf8'));
    expect(html).not.toContain('%keyloft.');
    expect(html.indexOf(themeBootScript)).toBeGreaterThan(-1);
    expect(html.indexOf(startupPieceBootScript)).toBeGreaterThan(html.indexOf(themeBootScript));
  });
});
