import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';
import antdSheet from './tools/antdSheet.js';
import bundleModules from './tools/bundleModules.js';

// The program carries dist/ inside itself and serves exactly what is there, so
// the build must give one script, one style sheet and one font: nothing
// inlined as data URLs, no lazily loaded chunks.
const fontSource = 'nunito-latin-400-normal';
const fontName = 'nunito-v16-latin-regular';

export default defineConfig({
  plugins: [react(), antdSheet({ srcDir: fileURLToPath(new URL('./src', import.meta.url)) }), bundleModules()],
  base: '/',
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsInlineLimit: 0,
    modulePreload: false,
    chunkSizeWarningLimit: 4096,
    rollupOptions: {
      output: {
        inlineDynamicImports: true,
        assetFileNames: (asset) => {
          const name = asset.names?.[0] ?? asset.name ?? '';
          return name.startsWith(fontSource)
            ? `assets/${fontName}.[hash][extname]`
            : 'assets/[name].[hash][extname]';
        },
        entryFileNames: 'assets/[name].[hash].js',
      },
    },
  },
  test: {
    environment: 'jsdom',
    include: ['test/**/*.test.{js,jsx}'],
  },
});
