// Copies third-party files the pages load at fixed paths into static/ before the page build.
// The copies are not committed; the installed npm packages are the source.
import { copyFileSync, existsSync, mkdirSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const appDir = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const staticDir = join(appDir, 'static');

// npm workspaces may hoist a package to any node_modules above the app.
function packageDir(name) {
  for (let dir = appDir; ; dir = dirname(dir)) {
    const candidate = join(dir, 'node_modules', name);
    if (existsSync(join(candidate, 'package.json'))) return candidate;
    if (dirname(dir) === dir) throw new Error(`package ${name} is not installed (run npm install)`);
  }
}

const inter = packageDir('inter-ui');
const basicPitch = packageDir('@spotify/basic-pitch');
const copies = [
  [join(inter, 'web', 'Inter-Regular.woff2'), 'fonts/Inter-Regular.woff2'],
  [join(inter, 'web', 'Inter-SemiBold.woff2'), 'fonts/Inter-SemiBold.woff2'],
  [join(inter, 'LICENSE.txt'), 'fonts/Inter-LICENSE.txt'],
  [join(basicPitch, 'model', 'model.json'), 'basic-pitch/model.json'],
  [join(basicPitch, 'model', 'group1-shard1of1.bin'), 'basic-pitch/group1-shard1of1.bin']
];

for (const [from, to] of copies) {
  if (!existsSync(from)) throw new Error(`missing vendor file ${from}`);
  const target = join(staticDir, to);
  mkdirSync(dirname(target), { recursive: true });
  copyFileSync(from, target);
}
