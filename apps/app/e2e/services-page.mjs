// Builds the bare test pages (the services page with a given backend address) and serves them on loopback.
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { build } from 'vite';
import { svelte } from '@sveltejs/vite-plugin-svelte';
import { serveDir } from './harness.mjs';
import { clientConditions, transcriptionWorker } from '../scripts/worker-build.mjs';

const HERE = fileURLToPath(new URL('.', import.meta.url));

/** Resolves to { url, close } of the served page whose build points API_BASE at apiBase. */
export function serveServicesPage(apiBase) {
  return serveTestPage('services-page', { 'import.meta.env.VITE_API_BASE': JSON.stringify(apiBase) });
}

/**
 * Builds the bare test page in e2e/<folder> with the given build-time constants and serves it,
 * with the fallback folders (e.g. the built pages' assets) behind it.
 */
export async function serveTestPage(folder, define = {}, fallbacks = []) {
  const outDir = await mkdtemp(join(tmpdir(), `keyloft-${folder}-`));
  await build({
    configFile: false,
    logLevel: 'silent',
    root: resolve(HERE, folder),
    plugins: [svelte({ configFile: false })],
    worker: transcriptionWorker,
    resolve: {
      conditions: clientConditions,
      alias: { $shared: resolve(HERE, '../src/shared'), $features: resolve(HERE, '../src/features') }
    },
    define,
    build: { outDir, emptyOutDir: true, minify: false, reportCompressedSize: false }
  });
  const server = await serveDir(outDir, fallbacks);
  return {
    url: server.url,
    close: async () => {
      await server.close();
      await rm(outDir, { recursive: true, force: true });
    }
  };
}
