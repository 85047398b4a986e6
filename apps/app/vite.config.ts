import { sveltekit } from '@sveltejs/kit/vite';
import { svelteTesting } from '@testing-library/svelte/vite';
import { defineConfig } from 'vitest/config';

export default defineConfig({
  plugins: [sveltekit(), svelteTesting()],
  server: { port: 1420, strictPort: true },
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
