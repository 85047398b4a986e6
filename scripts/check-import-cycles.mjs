#!/usr/bin/env node
// Fails when the pages' files import each other in a circle. Static imports, re-exports and
// dynamic `import()` all count (a lazy import still loads the module's graph); `import type`
// does not, since it leaves nothing at run time. `--modules` prints the graph among the shared
// modules instead (who imports whom), for reading the floor plan.
import { readFileSync } from 'node:fs';
import { join, relative } from 'node:path';
import { importedFile, repoRoot as root, sources, srcRoot as src, withoutComments } from './page-files.mjs';

// Value imports only: `import type {…}` and `export type {…}` carry nothing at run time.
const importPattern =
  /(?:^|[;\s}])(?:import|export)\s+(?!type\s)(?:[\w*\s{},$]*?\s+from\s+)?['"]([^'"]+)['"]|\bimport\(\s*['"]([^'"]+)['"]\s*\)/g;

function specifiers(text) {
  return [...withoutComments(text).matchAll(importPattern)].map((m) => m[1] ?? m[2]);
}

const files = sources(src).filter((file) => !file.endsWith('.mjs'));
const graph = new Map(
  files.map((file) => [
    file,
    [...new Set(specifiers(readFileSync(file, 'utf8')).map((s) => importedFile(file, s)))].filter(Boolean)
  ])
);

if (process.argv.includes('--modules')) {
  // Tests import across modules freely; the map shows what the modules themselves use.
  const moduleOf = (file) => relative(join(src, 'shared/lib'), file).split('/')[0];
  const edges = new Map();
  for (const [file, deps] of graph) {
    if (!file.startsWith(join(src, 'shared/lib/')) || /\.test\.ts$/.test(file)) continue;
    for (const dep of deps) {
      if (!dep.startsWith(join(src, 'shared/lib/')) || moduleOf(dep) === moduleOf(file)) continue;
      const key = moduleOf(file);
      edges.set(key, new Set([...(edges.get(key) ?? []), moduleOf(dep)]));
    }
  }
  for (const [from, to] of [...edges].sort()) console.log(`${from} -> ${[...to].sort().join(' ')}`);
  process.exit(0);
}

// Tarjan's strongly connected components: every component of more than one file (or a file
// importing itself) is a cycle.
let index = 0;
const order = new Map();
const low = new Map();
const stack = [];
const onStack = new Set();
const cycles = [];
function visit(file) {
  order.set(file, index);
  low.set(file, index++);
  stack.push(file);
  onStack.add(file);
  for (const dep of graph.get(file) ?? []) {
    if (!order.has(dep)) {
      visit(dep);
      low.set(file, Math.min(low.get(file), low.get(dep)));
    } else if (onStack.has(dep)) low.set(file, Math.min(low.get(file), order.get(dep)));
  }
  if (low.get(file) !== order.get(file)) return;
  const component = [];
  let top;
  do {
    top = stack.pop();
    onStack.delete(top);
    component.push(top);
  } while (top !== file);
  if (component.length > 1 || (graph.get(file) ?? []).includes(file)) cycles.push(component);
}
for (const file of files) if (!order.has(file)) visit(file);

if (cycles.length) {
  for (const cycle of cycles) {
    console.error(`Import cycle through ${cycle.length} files:`);
    for (const file of cycle.sort()) console.error(`  ${relative(root, file)}`);
  }
  process.exit(1);
}
console.log(`no import cycle among ${files.length} files`);
