// Small local HTTP servers for end-to-end tests: any handler on a free loopback port, and the tenant's own
// web site (the foreign shop page that includes /widget.js from the service) on another origin.
import { createServer } from 'node:http';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { ROOT } from './service.mjs';

/** Listens on 127.0.0.1 and a free port; answers `{ url, close() }`. */
export function listenLocal(handler) {
  const server = createServer(handler);
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      resolve({ url: `http://127.0.0.1:${port}`, close: () => new Promise((r) => server.close(r)) });
    });
  });
}

/** The foreign shop page at `{url}/`, loading the widget from `serviceUrl`. */
export async function startShop(serviceUrl) {
  const page = readFileSync(join(ROOT, 'e2e/fixtures/foreign-shop.html'), 'utf8').replaceAll('__SERVICE__', serviceUrl);
  const server = await listenLocal((req, res) => {
    if (req.url === '/' || req.url === '/index.html') {
      res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
      res.end(page);
    } else {
      res.writeHead(404).end();
    }
  });
  return { url: `${server.url}/`, close: server.close };
}
