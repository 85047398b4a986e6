import type { Handle } from '@sveltejs/kit';
import { injectThemeBoot } from '$shared/lib/settings';

// Runs when the document is prerendered at build time: puts the theme boot script in place.
export const handle: Handle = ({ event, resolve }) =>
  resolve(event, { transformPageChunk: ({ html }) => injectThemeBoot(html) });
