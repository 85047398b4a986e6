// Copies third-party files the pages load at fixed paths into static/ before the page build, and
// converts the Basic Pitch graph model to the ONNX file of the ONNX Runtime engine.
// The copies are not committed; the installed npm packages are the source.
import { spawnSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { gzipSync } from 'node:zlib';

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
const ort = join(packageDir('onnxruntime-web'), 'dist');
const tfjsWasm = join(packageDir('@tensorflow/tfjs-backend-wasm'), 'dist');
const copies = [
  [join(inter, 'web', 'Inter-Regular.woff2'), 'fonts/Inter-Regular.woff2'],
  [join(inter, 'web', 'Inter-SemiBold.woff2'), 'fonts/Inter-SemiBold.woff2'],
  [join(inter, 'LICENSE.txt'), 'fonts/Inter-LICENSE.txt'],
  [join(basicPitch, 'model', 'model.json'), 'basic-pitch/model.json'],
  [join(basicPitch, 'model', 'group1-shard1of1.bin'), 'basic-pitch/group1-shard1of1.bin'],
  // ONNX Runtime's single-threaded-capable SIMD build (the pages ask for one thread).
  [join(ort, 'ort-wasm-simd-threaded.mjs'), 'onnxruntime/ort-wasm-simd-threaded.mjs'],
  // Our factory beside it, which starts the runtime from the module the page compiled.
  [join(appDir, 'src', 'shared', 'lib', 'amt', 'ort-factory.mjs'), 'onnxruntime/ort-factory.mjs'],
  // The graph-model run-time's WebAssembly backend: its SIMD build and the plain one for an engine
  // without SIMD (the threaded build needs shared memory, which the window does not offer).
  [join(tfjsWasm, 'tfjs-backend-wasm-simd.wasm'), 'tfjs-wasm/tfjs-backend-wasm-simd.wasm'],
  [join(tfjsWasm, 'tfjs-backend-wasm.wasm'), 'tfjs-wasm/tfjs-backend-wasm.wasm']
];

for (const [from, to] of copies) {
  if (!existsSync(from)) throw new Error(`missing vendor file ${from}`);
  const target = join(staticDir, to);
  mkdirSync(dirname(target), { recursive: true });
  copyFileSync(from, target);
}

// The runtime's WebAssembly goes in gzipped (about 15 MB to 4 MB); the page inflates it.
const ortWasm = join(ort, 'ort-wasm-simd-threaded.wasm');
const ortWasmTarget = join(staticDir, 'onnxruntime', 'ort-wasm-simd-threaded.wasm.gz');
if (!existsSync(ortWasm)) throw new Error(`missing vendor file ${ortWasm}`);
if (!existsSync(ortWasmTarget) || statSync(ortWasm).mtimeMs > statSync(ortWasmTarget).mtimeMs)
  writeFileSync(ortWasmTarget, gzipSync(readFileSync(ortWasm), { level: 9 }));
// An earlier build's plain copy would be packed as well.
rmSync(join(staticDir, 'onnxruntime', 'ort-wasm-simd-threaded.wasm'), { force: true });

// The converter needs Debian's python3-onnx and python3-numpy, hence the system interpreter.
const converter = join(appDir, 'scripts', 'basic-pitch-to-onnx.py');
const onnxTarget = join(staticDir, 'basic-pitch-ort', 'nmp.onnx');
const sources = [converter, join(basicPitch, 'model', 'model.json'), join(basicPitch, 'model', 'group1-shard1of1.bin')];
const fresh = existsSync(onnxTarget) && sources.every((s) => statSync(s).mtimeMs <= statSync(onnxTarget).mtimeMs);
if (!fresh) {
  const run = spawnSync('/usr/bin/python3', [converter, join(basicPitch, 'model'), onnxTarget], { stdio: 'inherit' });
  if (run.status !== 0)
    throw new Error(`converting the Basic Pitch model failed (${run.error?.message ?? run.status})`);
}
