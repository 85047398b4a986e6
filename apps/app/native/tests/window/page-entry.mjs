// Builds a pages test entry (a file under apps/app) into one script for injecting into the
// window: the entry's modules with the app's folder aliases, as an immediately run bundle.
import { join } from 'node:path';

import { build } from 'vite';
import { svelte } from '@sveltejs/vite-plugin-svelte';

import { repoRoot } from './harness.mjs';
import { inlineWorkers, transcriptionWorker } from '../../../scripts/worker-build.mjs';

export async function pageEntryScript(entry, name) {
  const app = join(repoRoot, 'apps/app');
  const [output] = await build({
    configFile: false,
    logLevel: 'silent',
    root: app,
    plugins: [inlineWorkers(), svelte({ configFile: false })],
    worker: transcriptionWorker,
    resolve: { alias: { $shared: join(app, 'src/shared'), $features: join(app, 'src/features') } },
    build: {
      write: false,
      minify: false,
      lib: { entry: join(app, entry), formats: ['iife'], name, fileName: name }
    }
  });
  return output.output.find((o) => o.type === 'chunk').code;
}
