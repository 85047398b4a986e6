#!/usr/bin/env node
// Fails when a shared module's index exports a name no file outside the module uses: the index is
// the module's interface, and a name only its own files need stays inside. A named import or
// re-export counts the names it lists; a namespace import, `import()` or `typeof import()` counts
// every exported name the importing file mentions. Tests, browser pages and benchmarks count too.
import { existsSync, readFileSync, readdirSync } from 'node:fs';
import { join, relative, sep } from 'node:path';
import { appRoot as app, importedPath, sharedRoot as shared, sources, withoutComments } from './page-files.mjs';

/** `a`, `type B`, `c as d` → the names as the exporting side calls them (`a`, `B`, `c`). */
function listedNames(list, side) {
  return list
    .split(',')
    .map((item) => item.trim().replace(/^type\s+/, ''))
    .filter(Boolean)
    .map((item) => {
      const [name, alias] = item.split(/\s+as\s+/);
      return side === 'exported' ? (alias ?? name).trim() : name.trim();
    });
}

function exportedNames(indexFile) {
  const text = withoutComments(readFileSync(indexFile, 'utf8'));
  const names = new Set();
  for (const m of text.matchAll(/export\s+(?:type\s+)?\{([^}]*)\}/g)) {
    for (const name of listedNames(m[1], 'exported')) names.add(name);
  }
  for (const m of text.matchAll(
    /export\s+(?:declare\s+)?(?:const|let|function\*?|async\s+function|class|type|interface|enum)\s+([\w$]+)/g
  )) {
    names.add(m[1]);
  }
  return names;
}

const modules = readdirSync(shared).filter((name) => existsSync(join(shared, name, 'index.ts')));

/** The shared module an import names, seen from `file`, or null. */
function importedModule(file, spec) {
  const target = spec.startsWith('/src/shared/lib/') ? join(app, spec) : importedPath(file, spec);
  if (target === null) return null;
  const rel = relative(shared, target.replace(/\/index(\.ts)?$/, ''));
  return modules.includes(rel) ? rel : null;
}

const used = new Map(modules.map((m) => [m, new Set()]));
const exported = new Map(modules.map((m) => [m, exportedNames(join(shared, m, 'index.ts'))]));
const files = [...sources(join(app, 'src')), ...sources(join(app, 'e2e')), ...sources(join(app, 'bench'))];

// The browser test pages put whole modules on the window; the tests name what they call there.
const e2eText = sources(join(app, 'e2e'))
  .map((file) => withoutComments(readFileSync(file, 'utf8')))
  .join('\n');

for (const file of files) {
  const text = withoutComments(readFileSync(file, 'utf8'));
  const pageText = file.startsWith(join(app, 'e2e')) ? e2eText : text;
  const own = relative(shared, file).split(sep)[0];
  const mentions = (module) => {
    for (const name of exported.get(module))
      if (new RegExp(`\\b${name.replace('$', '\\$')}\\b`).test(pageText)) used.get(module).add(name);
  };
  for (const m of text.matchAll(/(?:import|export)\s+(type\s+)?([^'";]*?)\s+from\s+['"]([^'"]+)['"]/g)) {
    const module = importedModule(file, m[3]);
    if (module === null || module === own) continue;
    const braces = m[2].match(/\{([^}]*)\}/);
    if (braces) for (const name of listedNames(braces[1], 'imported')) used.get(module).add(name);
    if (/\*\s+as\s+/.test(m[2])) mentions(module);
  }
  for (const m of text.matchAll(/import\(\s*['"]([^'"]+)['"]\s*\)|['"](\/src\/shared\/lib\/[^'"]+)['"]/g)) {
    const module = importedModule(file, m[1] ?? m[2]);
    if (module !== null && module !== own) mentions(module);
  }
}

const unused = modules.flatMap((m) =>
  [...exported.get(m)].filter((name) => !used.get(m).has(name)).map((name) => [m, name])
);
if (unused.length) {
  console.error(`${unused.length} names exported by a shared module's index are used by no other module:`);
  for (const [m, name] of unused) console.error(`  shared/lib/${m}/index.ts: ${name}`);
  console.error("Export only what other modules use; a module's own files import each other directly.");
  process.exit(1);
}
const total = [...exported.values()].reduce((n, names) => n + names.size, 0);
console.log(`every one of the ${total} names the shared modules' indexes export is used by another module`);
