import type { Plugin } from 'vite';
import { readdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { brotliCompressSync, constants, gzipSync } from 'node:zlib';

const COMPRESSIBLE = /\.(js|mjs|css|html|svg|json|txt|xml|webmanifest)$/i;
/** Below this size the sibling saves less than its own request overhead. */
const MIN_BYTES = 1024;

/**
 * Writes `name.br` (Brotli quality 11) and `name.gz` (gzip level 9) next to every text file of `dir`
 * of at least MIN_BYTES, where the compressed copy is smaller. The service sends them to clients that
 * accept the coding. Returns the paths written.
 */
export function writeCompressedSiblings(dir: string): string[] {
  const written: string[] = [];
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) {
      written.push(...writeCompressedSiblings(path));
      continue;
    }
    if (!entry.isFile() || !COMPRESSIBLE.test(entry.name) || statSync(path).size < MIN_BYTES) continue;
    const data = readFileSync(path);
    const siblings: Array<[string, Buffer]> = [
      [
        `${path}.br`,
        brotliCompressSync(data, {
          params: {
            [constants.BROTLI_PARAM_QUALITY]: 11,
            [constants.BROTLI_PARAM_MODE]: constants.BROTLI_MODE_TEXT,
            [constants.BROTLI_PARAM_SIZE_HINT]: data.length,
          },
        }),
      ],
      [`${path}.gz`, gzipSync(data, { level: 9 })],
    ];
    for (const [target, packed] of siblings) {
      if (packed.length >= data.length) continue;
      writeFileSync(target, packed);
      written.push(target);
    }
  }
  return written;
}

/** Vite plugin: the compressed siblings, once every other plugin has written its files. */
export function compressedSiblings(): Plugin {
  let outDir = '';
  return {
    name: 'qvo-compressed-siblings',
    apply: 'build',
    configResolved(config) {
      outDir = resolve(config.root, config.build.outDir);
    },
    closeBundle: {
      order: 'post',
      sequential: true,
      handler() {
        writeCompressedSiblings(outDir);
      },
    },
  };
}
