// The built start page must ask for every script its first screen imports up front: a chunk left
// out of the preload list is fetched only once its importer has been parsed, a waterfall at every
// start. SvelteKit walks the bundler's manifest to write that list and can drop a chunk it first
// met behind a lazy import, so the list is checked against the manifest of the same build.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { resolve } from 'node:path';
import { BUILD_DIR } from './harness.mjs';

const MANIFEST = resolve(BUILD_DIR, '../.svelte-kit/output/client/.vite/manifest.json');

/** Every chunk a manifest entry imports statically, directly or through another chunk. */
function staticImports(manifest, key, found = new Set()) {
  for (const dep of manifest[key].imports ?? []) {
    if (found.has(dep)) continue;
    found.add(dep);
    staticImports(manifest, dep, found);
  }
  return found;
}

test('every script the start page loads has all its static imports in the preload list', async () => {
  const html = await readFile(resolve(BUILD_DIR, 'index.html'), 'utf8');
  const manifest = JSON.parse(await readFile(MANIFEST, 'utf8'));
  const preloaded = new Set(
    [...html.matchAll(/<link href="\/([^"]+)" rel="modulepreload">/g)].map((match) => match[1])
  );
  const byFile = new Map(Object.entries(manifest).map(([key, chunk]) => [chunk.file, key]));
  // Both files come from one build: a stale manifest would make the check meaningless.
  for (const file of preloaded) assert.ok(byFile.has(file), `${file} is not in the manifest of this build`);

  const pageNodes = [...preloaded].filter((file) => /\/nodes\/\d+\.[^/]+\.js$/.test(file));
  assert.ok(pageNodes.length >= 2, `the layout and the start route are preloaded: ${pageNodes}`);

  const missing = [];
  for (const file of preloaded) {
    for (const dep of staticImports(manifest, byFile.get(file))) {
      if (!preloaded.has(manifest[dep].file)) missing.push(`${file} -> ${manifest[dep].file} (${manifest[dep].name})`);
    }
  }
  assert.deepEqual(missing, []);
});
