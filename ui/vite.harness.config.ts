import { fileURLToPath } from 'node:url';

import { defineConfig, mergeConfig } from 'vite';

import base from './vite.config.ts';

// The test harness page: the interface's build settings, its own entry and
// output folder (served only by the loopback test host in browser tests).
export default mergeConfig(
  base,
  defineConfig({
    build: {
      outDir: 'harness-dist',
      emptyOutDir: true,
      rollupOptions: {
        input: fileURLToPath(new URL('./harness/index.html', import.meta.url)),
      },
    },
  }),
);
