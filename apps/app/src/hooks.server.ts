import type { Handle } from '@sveltejs/kit';
import { injectStartupPieceBoot } from '$features/root/boot';
import { injectThemeBoot } from '$shared/lib/settings';

// Runs when the document is prerendered at build time: puts the boot scripts in place.
export const handle: Handle = ({ event, resolve }) =>
  resolve(event, { transformPageChunk: ({ html }) => injectStartupPieceBoot(injectThemeBoot(html)) });
