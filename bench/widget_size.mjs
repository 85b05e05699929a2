#!/usr/bin/env node
// Measures the built launcher script against its budget: Brotli quality 11, at most 4 KB.
// Usage: node bench/widget_size.mjs [path/to/widget.js]   (build first: npm run build -w widget)
import { readFileSync } from 'node:fs';
import { brotliCompressSync, constants } from 'node:zlib';
import { fileURLToPath } from 'node:url';

const BUDGET = 4 * 1024;
const file = process.argv[2] ?? fileURLToPath(new URL('../widget/dist/widget.js', import.meta.url));
const raw = readFileSync(file);
const br = brotliCompressSync(raw, {
  params: {
    [constants.BROTLI_PARAM_QUALITY]: 11,
    [constants.BROTLI_PARAM_MODE]: constants.BROTLI_MODE_TEXT,
    [constants.BROTLI_PARAM_SIZE_HINT]: raw.length,
  },
});
const ok = br.length <= BUDGET;
console.log(`widget.js: ${raw.length} B raw, ${br.length} B Brotli q11 (budget ${BUDGET} B) ${ok ? 'OK' : 'OVER BUDGET'}`);
process.exit(ok ? 0 : 1);
