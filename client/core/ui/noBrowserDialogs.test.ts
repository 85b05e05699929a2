import { readdirSync, readFileSync } from 'node:fs';
import { join, relative } from 'node:path';
import { describe, expect, it } from 'vitest';

// The browser's own alert / confirm / prompt block the page and look foreign; every page asks and reports
// through the kit (askConfirm, askText, toasts). This keeps a new call from slipping back in.
const root = join(__dirname, '..', '..');
const CALL = /\b(?:window|globalThis|self|top|parent)\s*\.\s*(?:alert|confirm|prompt)\s*\(/;

function sources(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) return entry.name === 'node_modules' || entry.name === 'dist' ? [] : sources(path);
    return /\.(ts|vue)$/.test(entry.name) && !/\.test\.ts$/.test(entry.name) && entry.name !== 'testing.ts' ? [path] : [];
  });
}

describe('client sources', () => {
  it('call no browser dialog', () => {
    const offenders = sources(root).flatMap((file) =>
      readFileSync(file, 'utf8')
        .split('\n')
        .map((line, i) => (CALL.test(line) ? `${relative(root, file)}:${i + 1}: ${line.trim()}` : ''))
        .filter(Boolean),
    );
    expect(offenders).toEqual([]);
  });
});
