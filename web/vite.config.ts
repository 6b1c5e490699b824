import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';
import { fileURLToPath } from 'node:url';

const fromRoot = (p: string) => fileURLToPath(new URL(p, import.meta.url));

// Each folder of src/ (other than the frame) becomes one lazily loaded chunk,
// so the shell's asset table holds a small, stable set of files.
const chunkOfFolder: Record<string, string> = {
  store: 'store',
  routing: 'routing',
  'search-model': 'search-model',
  api: 'listening',
  listening: 'listening',
  app: 'App',
  library: 'App',
  search: 'App',
  // settings/ and statistics/ stay with the bundler, which puts them in a chunk of their own
  // beside App: grouped by name, they call into a chunk that has not run yet and the page
  // fails to start.
  session: 'profile',
  player: 'profile',
  account: 'profile',
  tracks: 'profile',
  'player-ui': 'profile',
  lyrics: 'LyricsViewer',
  discord: 'discord',
  share: 'SharePage',
  'public-profile': 'PublicProfilePage',
};

export function chunkFor(id: string): string | undefined {
  const path = id.replace(/\\/g, '/');
  if (path.includes('/node_modules/hls.js/')) return 'hls';
  if (path.includes('/node_modules/zustand/')) return 'store';
  // The share page formats times as the lists do; it must not load the profile chunk for that.
  if (path.endsWith('/src/tracks/format.ts')) return undefined;
  const m = /\/src\/([^/]+)\//.exec(path);
  if (m && !path.includes('/node_modules/')) return chunkOfFolder[m[1]];
  return undefined;
}

export default defineConfig({
  base: './',
  plugins: [react()],
  resolve: {
    alias: { '@onest': fromRoot('./node_modules/@fontsource/onest/files') },
  },
  define: {
    __ZVK_API_BASE__: JSON.stringify(process.env.VITE_ZVK_API_BASE || 'https://127.0.0.1:8443/api'),
  },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'es2022',
    // The entry page's policy has no data: fonts, so nothing is inlined.
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    rollupOptions: {
      output: {
        entryFileNames: 'assets/[name]-[hash].js',
        chunkFileNames: 'assets/[name]-[hash].js',
        assetFileNames: 'assets/[name]-[hash][extname]',
        // Export names stay readable so browser tests can import a chunk by name.
        minifyInternalExports: false,
        codeSplitting: {
          // Only the modules of a folder go to its chunk; shared libraries stay with the entry.
          includeDependenciesRecursively: false,
          groups: [{ name: (id: string) => chunkFor(id) ?? null }],
        },
      },
    },
  },
});
