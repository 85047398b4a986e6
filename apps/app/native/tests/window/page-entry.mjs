// Builds a pages test entry (a file under apps/app) into one script for injecting into the
// window: the entry's modules with the app's folder aliases, as an immediately run bundle.
import { readdirSync } from 'node:fs';
import { basename, join } from 'node:path';

import { build } from 'vite';
import { svelte } from '@sveltejs/vite-plugin-svelte';

import { pagesDir, repoRoot } from './harness.mjs';

/**
 * The entry's workers are the pages' own: the window serves the worker files of the pages'
 * build, so the injected script starts those (the same code the pages run) instead of its own.
 */
function servedWorkers() {
  const folder = '_app/immutable/workers';
  return {
    name: 'keyloft:served-workers',
    enforce: 'pre',
    resolveId(source) {
      return source.endsWith('?worker') ? `\0served-worker:${basename(source.slice(0, -'?worker'.length))}` : null;
    },
    load(id) {
      if (!id.startsWith('\0served-worker:')) return null;
      const stem = id.slice('\0served-worker:'.length).replace(/\.[jt]s$/, '');
      const file = readdirSync(join(pagesDir, folder)).find((f) => f.startsWith(`${stem}-`) && f.endsWith('.js'));
      if (!file) throw new Error(`no ${stem} worker in the pages' build (${folder}): build the pages`);
      return `export default function WorkerWrapper(options) {
        return new Worker(new URL('/${folder}/${file}', location.href), { type: 'module', name: options?.name });
      }`;
    }
  };
}

export async function pageEntryScript(entry, name) {
  const app = join(repoRoot, 'apps/app');
  const [output] = await build({
    configFile: false,
    logLevel: 'silent',
    root: app,
    plugins: [servedWorkers(), svelte({ configFile: false })],
    resolve: { alias: { $shared: join(app, 'src/shared'), $features: join(app, 'src/features') } },
    build: {
      write: false,
      minify: false,
      lib: { entry: join(app, entry), formats: ['iife'], name, fileName: name }
    }
  });
  return output.output.find((o) => o.type === 'chunk').code;
}
