// The tenant's own web site for widget tests: the foreign-shop fixture served by a static server on another
// port, so another origin than the service.
import { createServer } from 'node:http';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { ROOT } from './service.mjs';

const FIXTURE = readFileSync(join(ROOT, 'e2e/fixtures/foreign-shop.html'), 'utf8');

/** Starts the shop page with its widget script taken from `serviceUrl`; answers `{ url, close() }`. */
export function startShop(serviceUrl) {
  const page = FIXTURE.replaceAll('__SERVICE__', serviceUrl);
  const server = createServer((req, res) => {
    if (req.url === '/' || req.url === '/index.html') {
      res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
      res.end(page);
    } else {
      res.writeHead(404).end();
    }
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      resolve({ url: `http://127.0.0.1:${port}/`, close: () => new Promise((r) => server.close(r)) });
    });
  });
}
