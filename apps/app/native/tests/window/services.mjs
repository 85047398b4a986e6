// The pages' services test entry (apps/app/e2e/services-page) as one script that sets
// `window.services`, for injecting into the real window, which has no #app.
import { join } from 'node:path';

import { build } from 'vite';
import { svelte } from '@sveltejs/vite-plugin-svelte';

import { repoRoot } from './harness.mjs';

export async function servicesScript() {
  const app = join(repoRoot, 'apps/app');
  const [output] = await build({
    configFile: false,
    logLevel: 'silent',
    root: app,
    plugins: [svelte({ configFile: false })],
    resolve: { alias: { $shared: join(app, 'src/shared'), $features: join(app, 'src/features') } },
    build: {
      write: false,
      minify: false,
      lib: { entry: join(app, 'e2e/services-page/main.ts'), formats: ['iife'], name: 'keyloftServices', fileName: 'services' }
    }
  });
  return output.output[0].code;
}
