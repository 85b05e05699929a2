import type { Plugin } from 'vite';
import { defineConfig } from 'vitest/config';
import vue from '@vitejs/plugin-vue';
import { compressedSiblings } from './vite/compressedSiblings';
import { existsSync, copyFileSync, mkdirSync } from 'node:fs';
import { resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const widgetBuild = resolve(here, '../widget/dist/widget.js');

/** Ships the website widget loader as /widget.js of the client build (and so of the host's asset table). */
function widgetFile(): Plugin {
  let outDir = resolve(here, 'dist');
  return {
    name: 'qvo-widget-file',
    apply: 'build',
    configResolved(config) {
      outDir = resolve(config.root, config.build.outDir);
    },
    closeBundle() {
      if (!existsSync(widgetBuild)) {
        this.warn('widget/dist/widget.js is missing: build the widget first (npm run build -w widget)');
        return;
      }
      const out = resolve(outDir, 'widget.js');
      mkdirSync(dirname(out), { recursive: true });
      copyFileSync(widgetBuild, out);
    },
  };
}

export default defineConfig({
  root: here,
  plugins: [vue(), widgetFile(), compressedSiblings()],
  build: {
    // Qt WebEngine 6.4 is Chromium 102.
    target: 'es2020',
    outDir: 'dist',
    emptyOutDir: true,
  },
  server: {
    port: 5174,
    proxy: { '/api': { target: 'http://127.0.0.1:8000', ws: true }, '/widget.js': 'http://127.0.0.1:8000' },
  },
  test: {
    environment: 'happy-dom',
    include: ['**/*.test.ts'],
    exclude: ['node_modules/**', 'dist/**'],
  },
});
