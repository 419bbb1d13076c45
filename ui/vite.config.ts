import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';

import tailwindcss from '@tailwindcss/vite';
import react from '@vitejs/plugin-react';
import type { Plugin } from 'vite';
import { defineConfig } from 'vitest/config';

import { readEndpointsFile } from './src/lib/endpointsFile.ts';

// The outside addresses, compiled in; a bad file stops the build here.
const endpoints = readEndpointsFile(
  readFileSync(fileURLToPath(new URL('../config/endpoints.json', import.meta.url)), 'utf8'),
);

/**
 * The first module loads the interface with a dynamic import; the page names
 * that chunk and what it imports as preloaded modules, so they load while the
 * first module runs instead of after it.
 */
function preloadStart(): Plugin {
  return {
    name: 'vellaris-preload-start',
    transformIndexHtml: {
      order: 'post',
      handler(_html, context) {
        const bundle = context.bundle ?? {};
        const start = Object.values(bundle).find(
          (chunk) => chunk.type === 'chunk' && chunk.facadeModuleId?.endsWith('/src/app/start.tsx'),
        );
        if (!start || start.type !== 'chunk') return [];
        return [start.fileName, ...start.imports].map((file) => ({
          tag: 'link',
          attrs: { rel: 'modulepreload', crossorigin: true, href: `/${file}` },
          injectTo: 'head' as const,
        }));
      },
    },
  };
}

export default defineConfig({
  plugins: [react(), tailwindcss(), preloadStart()],
  define: { __VELLARIS_ENDPOINTS__: JSON.stringify(endpoints) },
  resolve: {
    alias: { '@': fileURLToPath(new URL('./src', import.meta.url)) },
  },
  // The highlighter's worker loads its grammars on first use: module chunks.
  worker: { format: 'es' },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    // Served from the executable and the loopback host alike; nothing may be inline.
    assetsInlineLimit: 0,
    // The chunk list: the browser tests check what the start-up loads.
    manifest: true,
    // The icon sets' chunk is large and loads only when an icon is first drawn.
    chunkSizeWarningLimit: 1200,
  },
  test: {
    environment: 'node',
    include: ['src/**/*.test.{ts,tsx}'],
    allowOnly: !process.env.CI,
    restoreMocks: true,
  },
});
