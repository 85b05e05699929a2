// Builds the one dependency-free launcher script served as /widget.js.
import { build } from 'esbuild';
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';

const here = fileURLToPath(new URL('.', import.meta.url));

// The integrators' comment block at the head of src/widget.ts opens the built file.
const head = /^\/\*![\s\S]*?\*\//.exec(readFileSync(here + 'src/widget.ts', 'utf8'));
if (!head) throw new Error('src/widget.ts must open with its /*! … */ comment block');

await build({
  entryPoints: [here + 'src/widget.ts'],
  outfile: here + 'dist/widget.js',
  bundle: true,
  format: 'iife',
  target: 'es2017',
  minify: true,
  legalComments: 'none',
  banner: { js: head[0] },
  charset: 'utf8',
  logLevel: 'warning',
});
