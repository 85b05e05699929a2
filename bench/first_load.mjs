// Bytes on the wire for the first load of the chat page, the admin console and the agent workbench
// (signed in, its conversation list loaded), in Debian's chromium on loopback.
//   node bench/first_load.mjs
//   QVO_SERVICE_BIN=… QVO_CLIENT_DIST=… to measure another build of the service or the client.
// Each page gets a fresh browser context (empty cache). Wire bytes are Chromium's encodedDataLength
// (headers and bodies as received); decoded bytes are the bodies after decompression.
import { launchBrowser, newPage, signInAsAgent } from '../e2e/lib/browser.mjs';
import { DEMO_PASSWORD, startService } from '../e2e/lib/service.mjs';

async function measure(browser, base, label, visit) {
  const { context, page } = await newPage(browser);
  const cdp = await context.newCDPSession(page);
  await cdp.send('Network.enable');
  await cdp.send('Network.setCacheDisabled', { cacheDisabled: true });
  let wire = 0;
  let decoded = 0;
  let requests = 0;
  const encodings = new Map();
  cdp.on('Network.responseReceived', (e) => {
    const coding = e.response.headers['content-encoding'] || e.response.headers['Content-Encoding'] || 'none';
    encodings.set(coding, (encodings.get(coding) || 0) + 1);
  });
  cdp.on('Network.dataReceived', (e) => (decoded += e.dataLength));
  cdp.on('Network.loadingFinished', (e) => {
    wire += e.encodedDataLength;
    requests += 1;
  });
  await visit(page, base);
  await page.waitForLoadState('networkidle');
  await context.close();
  const codings = [...encodings].map(([k, v]) => `${k} ${v}`).join(', ');
  console.log(`| ${label} | ${requests} | ${(wire / 1024).toFixed(1)} KB | ${(decoded / 1024).toFixed(1)} KB | ${codings} |`);
}

const service = await startService();
const browser = await launchBrowser();
try {
  console.log('| Page | requests | on the wire | decoded | content codings (responses) |');
  console.log('|---|---|---|---|---|');
  await measure(browser, service.url, '/chat?company_id=1', (page, base) => page.goto(`${base}/chat?company_id=1`));
  await measure(browser, service.url, '/admin (sign-in page)', (page, base) => page.goto(`${base}/admin`));
  await measure(browser, service.url, '/agent (signed in, list loaded)', async (page, base) => {
    await signInAsAgent(page, base, 'agent1', DEMO_PASSWORD);
    await page.waitForURL((url) => url.pathname === '/agent', { timeout: 15000 });
    await page.getByText('排队中').first().waitFor({ timeout: 15000 });
  });
} finally {
  await browser.close();
  await service.stop();
}
