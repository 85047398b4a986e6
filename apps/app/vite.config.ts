import { sveltekit } from '@sveltejs/kit/vite';
import { svelteTesting } from '@testing-library/svelte/vite';
import { defineConfig } from 'vitest/config';
import { startChunkName } from './scripts/start-chunk.mjs';
import { clientConditions, transcriptionWorker } from './scripts/worker-build.mjs';

export default defineConfig({
  plugins: [sveltekit(), svelteTesting()],
  server: { port: 1420, strictPort: true },
  worker: transcriptionWorker,
  resolve: { conditions: clientConditions },
  build: {
    rolldownOptions: {
      // Everything the start page runs goes out in one file instead of a dozen shared chunks: each
      // module file costs the web process a request, a parse and the module loader's bookkeeping.
      // What is behind a dynamic import stays in its own chunks and loads when first asked for.
      output: { codeSplitting: { groups: [{ name: startChunkName }] } }
    }
  },
  test: {
    include: ['src/**/*.test.ts', '../../packages/*/src/**/*.test.ts'],
    environment: 'node',
    // Suites start a loopback backend and compile components in their set-up and first test;
    // on a busy machine that alone can pass the default 10 s and 5 s.
    hookTimeout: 60000,
    testTimeout: 20000,
    passWithNoTests: true
  }
});
