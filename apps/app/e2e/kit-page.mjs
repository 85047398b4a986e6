// Builds the test-only page of the shared controls into e2e/.kit-build (never into the app's build).
import { cp, mkdir, rm, stat } from 'node:fs/promises';
import { fileURLToPath } from 'node:url';
import { resolve } from 'node:path';

const here = fileURLToPath(new URL('.', import.meta.url));
const appDir = resolve(here, '..');
export const KIT_DIR = resolve(here, '.kit-build');

async function exists(path) {
  try {
    await stat(path);
    return true;
  } catch {
    return false;
  }
}

const builds = new Map();

/** Builds a test-only page from the folder e2e/<name> into e2e/.<name>-build, once per run. */
export function buildTestPage(name) {
  if (!builds.has(name)) builds.set(name, buildOnce(name, resolve(here, `.${name}-build`)));
  return builds.get(name);
}

export function buildKitPage() {
  return buildTestPage('kit');
}

async function buildOnce(name, outDir) {
  const { build } = await import('vite');
  const { svelte } = await import('@sveltejs/vite-plugin-svelte');
  await rm(outDir, { recursive: true, force: true });
  await build({
    configFile: false,
    root: resolve(here, name),
    base: '/',
    logLevel: 'error',
    publicDir: false,
    plugins: [svelte({ configFile: false })],
    resolve: { alias: { $shared: resolve(appDir, 'src/shared'), $features: resolve(appDir, 'src/features') } },
    build: { outDir, emptyOutDir: true, minify: false }
  });
  const fonts = resolve(outDir, 'fonts');
  await mkdir(fonts, { recursive: true });
  const fromStatic = resolve(appDir, 'static/fonts');
  const fromPackage = resolve(appDir, '../../node_modules/inter-ui/web');
  const source = (await exists(resolve(fromStatic, 'Inter-Regular.woff2'))) ? fromStatic : fromPackage;
  for (const face of ['Inter-Regular.woff2', 'Inter-SemiBold.woff2']) {
    await cp(resolve(source, face), resolve(fonts, face));
  }
  return outDir;
}
