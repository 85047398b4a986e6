// The built start page must ask for every script its first screen imports up front: a chunk left
// out of the preload list is fetched only once its importer has been parsed, a waterfall at every
// start. SvelteKit walks the bundler's manifest to write that list and can drop a chunk it first
// met behind a lazy import, so the list is checked against the manifest of the same build.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFile, readdir } from 'node:fs/promises';
import { join, resolve } from 'node:path';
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

/** The start page's preload list and the manifest of the same build, keyed by source and by file. */
async function readBuild() {
  const html = await readFile(resolve(BUILD_DIR, 'index.html'), 'utf8');
  const manifest = JSON.parse(await readFile(MANIFEST, 'utf8'));
  const preloaded = new Set(
    [...html.matchAll(/<link href="\/([^"]+)" rel="modulepreload">/g)].map((match) => match[1])
  );
  const byFile = new Map(Object.entries(manifest).map(([key, chunk]) => [chunk.file, key]));
  // Both files come from one build: a stale manifest would make the check meaningless.
  for (const file of preloaded) assert.ok(byFile.has(file), `${file} is not in the manifest of this build`);
  return { manifest, preloaded, byFile };
}

test('every script the start page loads has all its static imports in the preload list', async () => {
  const { manifest, preloaded, byFile } = await readBuild();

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

// The transcription engines and their run-times are fetched when the user first transcribes.
// Every engine runs in a worker, outside the page's module graph; the page reaches them through
// the worker engine.
const ENGINE_SOURCES = ['src/shared/lib/amt/worker-engine.ts'];
const ENGINE_PACKAGES = /\/node_modules\/(onnxruntime-web|@spotify\/basic-pitch)\/.*\.m?js$/;
// Texts only engine code carries, for engine modules that are not chunks of their own.
const ENGINE_TEXTS = [
  ['amt_bad_tensor_rank', 'Basic Pitch framing'],
  ['/basic-pitch-ort/nmp.onnx', 'Basic Pitch on ONNX Runtime'],
  ['/basic-pitch/model.json', 'Basic Pitch graph model'],
  ['ort-wasm-simd-threaded', 'ONNX Runtime set-up'],
  ['featuresBatch', 'Transkun models']
];

test('no script the start page loads carries the transcription engines or imports their run-times', async () => {
  const { manifest, preloaded, byFile } = await readBuild();
  const firstScreen = new Set(preloaded);
  for (const file of preloaded) {
    for (const dep of staticImports(manifest, byFile.get(file))) firstScreen.add(manifest[dep].file);
  }

  const found = [];
  for (const source of ENGINE_SOURCES) {
    if (!manifest[source]?.isDynamicEntry) found.push(`${source} is not a lazily loaded chunk`);
    else if (firstScreen.has(manifest[source].file)) found.push(`${source} is in ${manifest[source].file}`);
  }
  for (const [key, chunk] of Object.entries(manifest)) {
    if (ENGINE_PACKAGES.test(key) && firstScreen.has(chunk.file)) found.push(`${key} is in ${chunk.file}`);
  }
  for (const file of firstScreen) {
    for (const dep of manifest[byFile.get(file)].dynamicImports ?? []) {
      if (ENGINE_PACKAGES.test(dep)) found.push(`${file} imports ${dep}`);
    }
    const code = await readFile(resolve(BUILD_DIR, file), 'utf8');
    for (const [text, what] of ENGINE_TEXTS) if (code.includes(text)) found.push(`${file} holds ${what}`);
  }
  assert.deepEqual(found, []);
});

test('ONNX Runtime and the Transkun networks are in the transcription workers only, in no page script', async () => {
  const { manifest } = await readBuild();
  const found = Object.keys(manifest).filter((key) =>
    /\/node_modules\/onnxruntime-web\/|\/amt\/transkun\/engine\.ts$/.test(key)
  );
  const folder = resolve(BUILD_DIR, '_app/immutable');
  const files = (await readdir(folder, { recursive: true })).filter((file) => file.endsWith('.js'));
  const holding = [];
  for (const file of files) {
    const code = await readFile(join(folder, file), 'utf8');
    if (code.includes('ort-wasm-simd-threaded') || code.includes('featuresBatch')) holding.push(file);
  }
  assert.deepEqual(found, []);
  assert.deepEqual(holding.sort(), files.filter((file) => /^workers\/(ort|transkun)\.worker-/.test(file)).sort());
});
