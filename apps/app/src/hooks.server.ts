import type { Handle } from '@sveltejs/kit';
import { STARTUP_PIECE_BOOT_PLACEHOLDER, startupPieceBootScript } from '$features/root/boot';
import { THEME_BOOT_PLACEHOLDER, themeBootScript } from '$shared/lib/settings';

// Each placeholder in the page document with the inline script that takes its place.
const BOOT_SCRIPTS: readonly (readonly [placeholder: string, script: string])[] = [
  [THEME_BOOT_PLACEHOLDER, themeBootScript],
  [STARTUP_PIECE_BOOT_PLACEHOLDER, startupPieceBootScript]
];

export function injectBootScripts(html: string): string {
  return BOOT_SCRIPTS.reduce(
    (out, [placeholder, script]) => out.replace(placeholder, `<script>${script}</script>`),
    html
  );
}

// Runs when the document is prerendered at build time: puts the boot scripts in place.
export const handle: Handle = ({ event, resolve }) =>
  resolve(event, { transformPageChunk: ({ html }) => injectBootScripts(html) });
