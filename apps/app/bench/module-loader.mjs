// Loads the pages' TypeScript (and .svelte.ts) modules in node for the benchmarks, through a
// vite server without a config file.
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { createServer } from 'vite';
import { svelte } from '@sveltejs/vite-plugin-svelte';

export const appDir = join(dirname(fileURLToPath(import.meta.url)), '..');

/** Resolves to { load(path), close() }; paths are from the app folder ("/src/..."). */
export async function createModuleLoader() {
  const vite = await createServer({
    root: appDir,
    configFile: false,
    logLevel: 'error',
    plugins: [svelte({ configFile: false })],
    resolve: { alias: { $shared: join(appDir, 'src/shared') } },
    server: { middlewareMode: true, hmr: false, watch: null },
    appType: 'custom',
    optimizeDeps: { noDiscovery: true, include: [] }
  });
  return { load: (path) => vite.ssrLoadModule(path), close: () => vite.close() };
}
