// A test-only page that mounts the player bar, side panel, lists and dialogs with the
// real store, player and session layer, for the browser tests.
import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';
import { fileURLToPath } from 'node:url';

const here = (p: string) => fileURLToPath(new URL(p, import.meta.url));

export default defineConfig({
  root: here('.'),
  base: '/stage/',
  logLevel: 'warn',
  plugins: [react()],
  resolve: { alias: { '@onest': here('../../../node_modules/@fontsource/onest/files') } },
  define: {
    __ZVK_API_BASE__: JSON.stringify(process.env.ZVK_API_BASE || 'https://127.0.0.1:8443/api'),
  },
  build: {
    outDir: process.env.ZVK_STAGE_OUT || here('../../../node_modules/.cache/zvk-stage'),
    emptyOutDir: true,
    target: 'es2022',
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    chunkSizeWarningLimit: 4096,
  },
});
