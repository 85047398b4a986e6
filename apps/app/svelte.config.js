import adapter from '@sveltejs/adapter-static';
import { vitePreprocess } from '@sveltejs/vite-plugin-svelte';

/** @type {import('@sveltejs/kit').Config} */
const config = {
  preprocess: vitePreprocess(),
  kit: {
    adapter: adapter({ pages: 'build', assets: 'build', fallback: undefined, strict: true }),
    paths: { relative: false },
    // The start page's styles come inside the document rather than as a request each, so the
    // first picture waits on no stylesheet (they are one file of about 33 KB: see vite.config.ts).
    inlineStyleThreshold: 64 * 1024,
    alias: {
      $shared: 'src/shared',
      $features: 'src/features'
    }
  }
};

export default config;
