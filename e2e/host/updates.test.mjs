// End-to-end test of desktop updates: the real host under Xvfb, its update endpoint and install
// target pointed at this test (QVO_UPDATE_ENDPOINT, QVO_UPDATE_INSTALL_TARGET), packages signed
// with the development key by Debian's minisign, and the settings panel driven through DevTools.
//   QVO_HOST_BIN            the program to run (set by CTest); it must carry the real client
//   QVO_X11_TOOL            X11 helper of the host tests (`key` presses the host's settings shortcut)
//   QVO_DEV_UPDATE_KEY_DIR  the key pair the program was built with (default var/dev-update-key)
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, describe, test } from 'node:test';

import { CdpSession, pageTarget } from './cdp.mjs';
import {
  PRODUCT_NAME,
  HostProcess,
  fakeOpener,
  freePort,
  hostEnvironment,
  listWindows,
  scratchDir,
  sleep,
  startDisplay,
  waitFor,
  which,
} from './harness.mjs';

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const KEY_DIR = process.env.QVO_DEV_UPDATE_KEY_DIR || path.join(repo, 'var/dev-update-key');
const HOST_BIN = process.env.QVO_HOST_BIN;
const X11_TOOL = process.env.QVO_X11_TOOL;

for (const tool of ['Xvfb', 'trayer', 'xwininfo', 'minisign']) {
  if (!which(tool)) {
    console.log(`SKIP: ${tool} is not installed; the updates end-to-end test needs it`);
    process.exit(77);
  }
}
if (!HOST_BIN || !X11_TOOL) {
  console.error('QVO_HOST_BIN and QVO_X11_TOOL must be set; run this test through ctest -L host-e2e');
  process.exit(1);
}
if (!existsSync(path.join(KEY_DIR, 'update.key'))) {
  console.error(`no development update key in ${KEY_DIR}: run scripts/dev-update-key, then rebuild the host`);
  process.exit(1);
}
if (process.env.QVO_E2E_CLIENT && process.env.QVO_E2E_CLIENT !== 'real') {
  console.log('SKIP: the program carries the fixture client, which has no settings panel');
  process.exit(77);
}
const ARTIFACTS = process.env.QVO_E2E_ARTIFACTS ?? path.join(process.cwd(), 'host-e2e-artifacts');
mkdirSync(ARTIFACTS, { recursive: true });

const PLATFORM = `linux-${process.arch === 'arm64' ? 'aarch64' : 'x86_64'}`;
const MANIFEST_PATH = '/downloads/updates/latest-admin.json';

/** The update web site of this test: one manifest and one package, both replaceable. */
function startUpdateSite() {
  const site = { manifest: null, package: Buffer.alloc(0), requests: [] };
  const server = http.createServer((req, res) => {
    site.requests.push(req.url);
    if (req.url === MANIFEST_PATH && site.manifest) {
      res.writeHead(200, { 'Content-Type': 'application/json' });
      res.end(JSON.stringify(site.manifest));
    } else if (req.url === '/pkg/quelvo-admin.AppImage') {
      res.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': site.package.length });
      res.end(site.package);
    } else {
      res.writeHead(404).end();
    }
  });
  return new Promise((resolve) =>
    server.listen(0, '127.0.0.1', () => {
      site.url = (p) => `http://127.0.0.1:${server.address().port}${p}`;
      site.close = () => server.close();
      resolve(site);
    }),
  );
}

/** Signs bytes with the development key and answers the manifest's signature field. */
function sign(dir, name, bytes) {
  const file = path.join(dir, name);
  writeFileSync(file, bytes);
  const run = spawnSync('minisign', ['-S', '-s', path.join(KEY_DIR, 'update.key'), '-m', file, '-x', `${file}.minisig`, '-t', 'quelvo e2e'], {
    encoding: 'utf8',
  });
  assert.equal(run.status, 0, run.stderr);
  return readFileSync(`${file}.minisig`).toString('base64');
}

function manifest(site, version, signature) {
  return {
    version,
    notes: '修复若干问题',
    pub_date: '2026-12-01T08:00:00Z',
    platforms: { [PLATFORM]: { url: site.url('/pkg/quelvo-admin.AppImage'), signature } },
  };
}

describe('desktop updates in the host', () => {
  let screen;
  let scratch;
  let site;
  let host;
  let cdp;
  let target;
  const oldProgram = Buffer.from('#!/bin/sh\necho quelvo 1.4.96\n');
  const newProgram = Buffer.concat([Buffer.from('#!/bin/sh\necho quelvo 1.4.97\n'), Buffer.alloc(300_000, 0x41)]);

  const text = (selector) => cdp.evaluate(`document.querySelector(${JSON.stringify(selector)})?.textContent?.trim() ?? null`);
  const clickButton = (label) =>
    cdp.evaluate(`(() => {
      const b = [...document.querySelectorAll('button')].find((x) => x.textContent.trim() === ${JSON.stringify(label)} && !x.disabled);
      if (b) b.click();
      return !!b;
    })()`);
  const waitForText = (what, selector, expected, timeoutMs = 20000) =>
    waitFor(what, async () => ((await text(selector)) === expected ? expected : null), timeoutMs);
  const mainWindow = () =>
    listWindows(screen.display).find((w) => w.name === PRODUCT_NAME && w.className.includes('quelvo-admin') && w.width >= 1000);

  before(async () => {
    screen = await startDisplay();
    scratch = scratchDir('qvo-updates-e2e-');
    mkdirSync(path.join(scratch, 'install'));
    target = path.join(scratch, 'install', 'quelvo-admin.AppImage');
    writeFileSync(target, oldProgram, { mode: 0o755 });
    site = await startUpdateSite();
    // Until the automatic check at start-up has run, the site publishes the running version.
    site.manifest = manifest(site, '1.4.96', sign(scratch, 'same', oldProgram));

    const debugPort = await freePort();
    const env = {
      ...hostEnvironment({
        display: screen.display,
        home: path.join(scratch, 'home'),
        runtimeDir: path.join(scratch, 'run'),
        debugPort,
        openerBin: fakeOpener(scratch).bin,
      }),
      QVO_UPDATE_ENDPOINT: site.url(MANIFEST_PATH),
      QVO_UPDATE_INSTALL_TARGET: target,
    };
    host = new HostProcess(HOST_BIN, env);
    cdp = await CdpSession.connect((await pageTarget(debugPort)).webSocketDebuggerUrl);
  });

  after(() => {
    cdp?.close();
    host?.kill('SIGKILL');
    screen?.stop();
    site?.close();
    if (host) writeFileSync(path.join(ARTIFACTS, 'updates-host-stderr.log'), host.stderr);
  });

  test('the start-up check finds nothing newer and stays quiet', async () => {
    await waitFor('the sign-in page with the settings gear', async () =>
      (await cdp.evaluate('location.pathname + "|" + !!document.querySelector(".qvo-settings-gear")').catch(() => '')) ===
      '/admin/login|true', 30000);
    await waitFor('the automatic check', async () => site.requests.includes(MANIFEST_PATH), 15000);
    await sleep(500);
    assert.equal(await cdp.evaluate('!!document.querySelector("[data-testid=update-banner]")'), false);
  });

  test('the panel opens through the host\'s settings event', async () => {
    const window = await waitFor('the main window', async () => mainWindow());
    // Ctrl+, is the shortcut of the host's "设置…" menu item, which sends the qvo-settings event.
    const press = spawnSync(X11_TOOL, ['key', window.id, 'comma', 'ctrl'], { env: { ...process.env, DISPLAY: screen.display } });
    assert.equal(press.status, 0, String(press.stderr));
    await waitFor('the settings panel', async () => (await text('[role=dialog] h3')) === '客户端设置');
    const panel = await text('[role=dialog]');
    assert.match(panel, /后端服务地址/);
    assert.match(panel, /当前 v1\.4\.96/);
    assert.match(panel, /更新包由官方私钥签名，校验通过才会安装；安装前需你确认。/);
  });

  test('a package whose signature does not verify is refused and nothing is replaced', async () => {
    const signature = sign(scratch, 'genuine', newProgram);
    site.manifest = manifest(site, '1.4.97', signature);
    site.package = Buffer.concat([newProgram.subarray(0, 1000), Buffer.from('tampered'), newProgram.subarray(1008)]);

    assert.ok(await clickButton('检查更新'));
    await waitForText('the found version', '[data-testid=update-state]', '发现新版本 v1.4.97');
    assert.ok(await clickButton('安装 v1.4.97'));
    await waitForText('the refused install', '[data-testid=update-state]', '自动安装失败，可在设置中重试');
    assert.deepEqual(readFileSync(target), oldProgram);
  });

  test('"检查更新" finds 1.4.97, installs it, and the banner reads "更新已就绪"', async () => {
    site.package = newProgram;
    site.requests.length = 0;
    assert.ok(await clickButton('安装 v1.4.97')); // still pending after the refusal
    await waitForText('the installed update', '[data-testid=update-state]', 'v1.4.97 已就绪，重启后生效', 30000);
    assert.ok(site.requests.includes('/pkg/quelvo-admin.AppImage'));
    assert.deepEqual(readFileSync(target), newProgram);

    assert.ok(await clickButton('×'));
    await waitFor('the banner', async () => (await text('.qvo-update-banner-title')) === '更新已就绪');
    assert.match(await text('[data-testid=update-banner]'), /v1\.4\.97 已就绪，重启后生效/);
    assert.equal(await cdp.evaluate('[...document.querySelectorAll("[data-testid=update-banner] button")].map((b) => b.textContent.trim()).join("|")'), '立即重启|×');
    const shot = await cdp.send('Page.captureScreenshot', { format: 'png' });
    writeFileSync(path.join(ARTIFACTS, 'update-ready-banner.png'), Buffer.from(shot.data, 'base64'));
  });
});
