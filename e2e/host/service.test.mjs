// End-to-end test of the desktop host against the real service reached by a network host name over
// plain http, as on an office network (http://192.168.…). The name is not a loopback name, so the
// engine treats it as untrustworthy like a LAN address, while the page's own origin is secure;
// Chromium's host-resolver rules map the name to 127.0.0.1, so the traffic never leaves loopback.
//   QVO_HOST_BIN     the program to run (set by CTest; it must carry the real client build)
//   QVO_SERVICE_BIN  the service binary (set by CTest)
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { DEMO_PASSWORD, loginAs, startService } from '../lib/service.mjs';
import { solidPng } from '../lib/png.mjs';
import { scratchDir, sleep, startDisplay, startHostWithDevTools, waitFor, which } from './harness.mjs';

if (!which('Xvfb')) {
  console.log('SKIP: Xvfb is not installed (scripts/deps/apt.txt lists it)');
  process.exit(77);
}
const HOST_BIN = process.env.QVO_HOST_BIN;
if (!HOST_BIN || !process.env.QVO_SERVICE_BIN) {
  console.error('QVO_HOST_BIN and QVO_SERVICE_BIN must be set; run this test through ctest -L host-e2e');
  process.exit(1);
}
const ARTIFACTS = process.env.QVO_E2E_ARTIFACTS ?? path.join(process.cwd(), 'host-e2e-artifacts');
mkdirSync(ARTIFACTS, { recursive: true });

const SERVICE_NAME = 'kefu-e2e.test';

describe('desktop host with a plain-http service on the network', () => {
  let screen;
  let service;
  let scratch;
  let host;
  let cdp;
  let serviceAddress;

  const evaluate = (expression) => cdp.evaluate(expression);
  const pathname = () => evaluate('location.pathname').catch(() => '');
  const shoot = async (name) => {
    const shot = await cdp.send('Page.captureScreenshot', { format: 'png' });
    writeFileSync(path.join(ARTIFACTS, `${name}.png`), Buffer.from(shot.data, 'base64'));
  };

  before(async () => {
    screen = await startDisplay({ tray: false });
    service = await startService();
    serviceAddress = `http://${SERVICE_NAME}:${service.port}`;
    scratch = scratchDir('qvo-host-service-');
    ({ host, cdp } = await startHostWithDevTools(HOST_BIN, {
      display: screen.display,
      scratch,
      env: { QTWEBENGINE_CHROMIUM_FLAGS: `--no-sandbox --host-resolver-rules="MAP ${SERVICE_NAME} 127.0.0.1"` },
    }));
  });

  after(async () => {
    cdp?.close();
    host?.kill('SIGKILL');
    screen?.stop();
    if (host) writeFileSync(path.join(ARTIFACTS, 'service-host-trace.log'), host.lines.join('\n') + '\n');
    if (host?.stderr) writeFileSync(path.join(ARTIFACTS, 'service-host-stderr.log'), host.stderr);
    await service?.stop();
  });

  test('the administrator signs in through the service at a plain-http network address', async () => {
    await waitFor('the sign-in page', async () => (await pathname()) === '/admin/login', 30000);
    assert.equal(await evaluate('isSecureContext'), true);
    // What the settings panel does on "保存并重载": store the address, reload.
    await evaluate(`localStorage.setItem('qvo_desktop_api', ${JSON.stringify(serviceAddress)}); location.reload()`).catch(() => {});
    await sleep(500);
    await waitFor('the reloaded sign-in page', async () => (await evaluate(`document.querySelector('input[name=username]') !== null`).catch(() => false)), 20000);

    await evaluate(`(() => {
      const fill = (selector, value) => {
        const input = document.querySelector(selector);
        input.value = value;
        input.dispatchEvent(new Event('input', { bubbles: true }));
      };
      fill('input[name=username]', 'admin');
      fill('input[name=password]', ${JSON.stringify(DEMO_PASSWORD)});
      document.querySelector('button[type=submit]').click();
    })()`);
    await waitFor('the dashboard', async () => (await pathname()) === '/admin/dashboard', 20000);
    assert.ok((await evaluate(`localStorage.getItem('qvo_token')`))?.length > 10, 'the service answered with a token');
    await sleep(500);
    await shoot('service-dashboard');
  });

  test('the agent socket opens at the ws:// address of the service', async () => {
    const { token } = await loginAs(service.url, 'agent1');
    const socket = await evaluate(`new Promise((resolve) => {
      const ws = new WebSocket(${JSON.stringify(`ws://${SERVICE_NAME}:${service.port}/api/agent/ws/agent?token=${token}`)});
      const timer = setTimeout(() => resolve('timeout'), 10000);
      ws.onopen = () => { clearTimeout(timer); ws.close(); resolve('open'); };
      ws.onerror = () => { clearTimeout(timer); resolve('error'); };
    })`);
    assert.equal(socket, 'open');
  });

  test('an avatar uploaded in the host renders', async () => {
    await evaluate(`location.assign('/admin/agents')`).catch(() => {});
    const tagged = await waitFor('the agents list', async () =>
      evaluate(`(() => {
        const row = [...document.querySelectorAll('tr')].find((tr) => [...tr.cells].some((td) => td.textContent.trim() === 'agent1'));
        const input = row && row.querySelector('input[type=file]');
        if (!input) return false;
        row.setAttribute('data-e2e', 'avatar-row');
        input.setAttribute('data-e2e', 'avatar-input');
        return true;
      })()`).catch(() => false), 20000);
    assert.ok(tagged);
    const picture = path.join(scratch, 'face.png');
    writeFileSync(picture, solidPng(48, [30, 144, 255]));
    const { root } = await cdp.send('DOM.getDocument', { depth: 0 });
    const { nodeId } = await cdp.send('DOM.querySelector', { nodeId: root.nodeId, selector: '[data-e2e=avatar-input]' });
    await cdp.send('DOM.setFileInputFiles', { nodeId, files: [picture] });

    const src = await waitFor('the uploaded avatar', () =>
      evaluate(`document.querySelector('[data-e2e=avatar-row] img')?.getAttribute('src') ?? ''`), 15000);
    assert.match(src, /\/api\/uploads\//);
    const image = await waitFor('the avatar to load or fail', () =>
      evaluate(`(() => {
        const img = document.querySelector('[data-e2e=avatar-row] img');
        return img && img.complete ? { src: img.currentSrc, width: img.naturalWidth, height: img.naturalHeight } : null;
      })()`), 15000);
    await shoot('service-agents-avatar');
    assert.ok(image.width > 0, `the avatar shows (src ${image.src})`);
    assert.equal(image.width, 48);
  });
});
