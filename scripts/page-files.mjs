// The pages' source files and how an import names one, for the floor-plan checks (the lint rules
// in eslint-floor-plan.js and the scripts run by `npm run lint`).
import { existsSync, readdirSync, statSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

export const repoRoot = resolve(dirname(fileURLToPath(import.meta.url)), '..');
export const appRoot = join(repoRoot, 'apps/app');
export const srcRoot = join(appRoot, 'src');
export const sharedRoot = join(srcRoot, 'shared/lib');
const aliases = { $shared: join(srcRoot, 'shared'), $features: join(srcRoot, 'features') };
const extensions = ['', '.ts', '.js', '.svelte', '/index.ts', '/index.js'];
const skipped = new Set(['node_modules', 'fixtures', 'build']);

/** Every .ts, .js, .mjs and .svelte file below `dir`, without test fixtures, builds and dot folders. */
export function sources(dir) {
  if (!existsSync(dir)) return [];
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) return skipped.has(name) || name.startsWith('.') ? [] : sources(path);
    return /\.(ts|js|mjs|svelte)$/.test(name) ? [path] : [];
  });
}

export function withoutComments(text) {
  return text.replace(/\/\*[\s\S]*?\*\//g, '').replace(/(^|[^:'"`\\])\/\/.*$/gm, '$1');
}

/** The path an aliased or relative import names, seen from `file` (no extension added), or null. */
export function importedPath(file, spec) {
  const alias = Object.keys(aliases).find((a) => spec === a || spec.startsWith(`${a}/`));
  if (alias) return aliases[alias] + spec.slice(alias.length);
  return spec.startsWith('.') ? resolve(dirname(file), spec) : null;
}

/** The file an import loads, or null for a package or a name that is not there. */
export function importedFile(file, spec) {
  const base = importedPath(file, spec);
  if (base === null) return null;
  const found = extensions.map((ext) => base + ext).find((path) => existsSync(path) && statSync(path).isFile());
  return found ?? null;
}
