// End-to-end test of the desktop host: the real program under Xvfb with trayer as the system
// tray, driven through its web view's DevTools port and observed through its trace lines, the
// X server and a recording stand-in for the default program (xdg-open).
//   QVO_HOST_BIN   the program to run (set by CTest)
//   QVO_X11_TOOL   helper that sends window close requests and grabs window pixels
//   QVO_E2E_CLIENT "real" when the program carries the real client build, "fixture" otherwise
import assert from 'node:assert/strict';
import http from 'node:http';
import { mkdirSync, readFileSync, writeFileSync, existsSync, readdirSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { CdpSession, pageTarget } from './cdp.mjs';
import {
  PRODUCT_NAME,
  HostProcess,
  fakeOpener,
  freePort,
  hostEnvironment,
  listWindows,
  mapState,
  normalHints,
  ppmToPng,
  runX11Tool,
  scratchDir,
  sleep,
  startDisplay,
  waitFor,
  which,
} from './harness.mjs';

if (!which('Xvfb')) {
  console.log('SKIP: Xvfb is not installed (apt-get install xvfb); the host end-to-end test needs a display');
  process.exit(77);
}
for (const tool of ['trayer', 'xwininfo', 'xprop']) {
  if (!which(tool)) {
    console.error(`${tool} is missing (scripts/deps/apt.txt lists it)`);
    process.exit(1);
  }
}
const HOST_BIN = process.env.QVO_HOST_BIN;
const X11_TOOL = process.env.QVO_X11_TOOL;
const EMPTY_BIN = process.env.QVO_HOST_EMPTY_BIN;
if (!HOST_BIN || !X11_TOOL) {
  console.error('QVO_HOST_BIN and QVO_X11_TOOL must be set; run this test through ctest -L host-e2e');
  process.exit(1);
}
const ARTIFACTS = process.env.QVO_E2E_ARTIFACTS ?? path.join(process.cwd(), 'host-e2e-artifacts');
mkdirSync(ARTIFACTS, { recursive: true });

const TOOLTIP_LINE = /^tray-tooltip: /;

describe('desktop host', () => {
  let screen;
  let scratch;
  let opener;
  let env;
  let host;
  let cdp;
  let manifest = { version: '1.4.90', notes: '', pub_date: '2026-11-01T08:00:00Z', platforms: {} };
  const origins = [];
  const updateServer = http.createServer((req, res) => {
    if (req.url.startsWith('/api/')) {
      // Stands in for the service: answers CORS for the desktop origin only.
      origins.push(req.headers.origin);
      const allowed = req.headers.origin === 'qvo://app';
      res.writeHead(200, { 'content-type': 'application/json', ...(allowed ? { 'access-control-allow-origin': 'qvo://app' } : {}) });
      res.end(JSON.stringify({ pong: true }));
      return;
    }
    res.writeHead(200, { 'content-type': 'application/json' });
    res.end(JSON.stringify(manifest));
  });

  const invoke = (command, args) =>
    cdp.evaluate(`window.__QVO_DESKTOP__.invoke(${JSON.stringify(command)}${args === undefined ? '' : `, ${JSON.stringify(args)}`})`);
  // Resolves to {ok, value} or {ok: false, error} instead of throwing, to look at refusals.
  const settle = (expression) =>
    cdp.evaluate(`(${expression}).then((value) => ({ ok: true, value }), (e) => ({ ok: false, error: String(e && e.message), isError: e instanceof Error }))`);
  const mainWindow = () =>
    listWindows(screen.display).find((w) => w.name === PRODUCT_NAME && w.className.includes('quelvo-admin') && w.width >= 1000);
  const openedAddresses = () => readFileSync(opener.log, 'utf8').split('\n').filter(Boolean);
  // Opens the tray icon's menu with a right click and chooses its n-th item (1-based) by keyboard.
  const chooseTrayItem = async (n) => {
    const icon = listWindows(screen.display, { all: true }).find((w) => w.name === PRODUCT_NAME && w.width < 100 && w.width > 1);
    assert.ok(icon, 'the tray icon window is embedded in the tray');
    const shown = () =>
      listWindows(screen.display).filter((w) => w.className.includes('quelvo-admin') && w.width < 1000 && mapState(screen.display, w.id) === 'IsViewable');
    assert.equal(runX11Tool(X11_TOOL, screen.display, ['click', icon.id, '3']).status, 0);
    const [menu] = await waitFor('the tray menu', () => (shown().length ? shown() : null));
    for (let i = 0; i < n; i++) runX11Tool(X11_TOOL, screen.display, ['key', menu.id, 'Down']);
    runX11Tool(X11_TOOL, screen.display, ['key', menu.id, 'Return']);
  };
  const secondLaunch = () => new HostProcess(HOST_BIN, { ...env, QTWEBENGINE_REMOTE_DEBUGGING: '' });

  before(async () => {
    screen = await startDisplay();
    scratch = scratchDir('qvo-host-e2e-');
    opener = fakeOpener(scratch);
    const debugPort = await freePort();
    await new Promise((r) => updateServer.listen(0, '127.0.0.1', r));
    env = hostEnvironment({
      display: screen.display,
      home: path.join(scratch, 'home'),
      runtimeDir: path.join(scratch, 'run'),
      debugPort,
      openerBin: opener.bin,
    });
    env.QVO_UPDATE_ENDPOINT = `http://127.0.0.1:${updateServer.address().port}/downloads/updates/latest-admin.json`;
    host = new HostProcess(HOST_BIN, env);
    const target = await pageTarget(debugPort);
    cdp = await CdpSession.connect(target.webSocketDebuggerUrl);
  });

  after(() => {
    updateServer.close();
    cdp?.close();
    host?.kill('SIGKILL');
    screen?.stop();
    if (host && host.stderr) writeFileSync(path.join(ARTIFACTS, 'host-stderr.log'), host.stderr);
    if (host) writeFileSync(path.join(ARTIFACTS, 'host-trace.log'), host.lines.join('\n') + '\n');
  });

  test('window main opens /admin at 1440 × 900 (minimum 1200 × 760) with a tray icon', async () => {
    await host.waitForLine('window: shown 1440x900');
    await host.waitForLine('tray-available: yes');
    await host.waitForLine(`tray-tooltip: ${PRODUCT_NAME}`);
    const win = await waitFor('the main window', mainWindow);
    assert.equal(win.width, 1440);
    assert.equal(win.height, 900);
    assert.match(normalHints(screen.display, win.id), /minimum size: 1200 by 760/);
    assert.equal(mapState(screen.display, win.id), 'IsViewable');
  });

  test('"/admin" is answered with the index page and the client routes to "/admin/login"', async () => {
    const pathname = await waitFor('the sign-in route', async () => {
      const p = await cdp.evaluate('location.pathname');
      return p === '/admin/login' ? p : null;
    }, 20000);
    assert.equal(pathname, '/admin/login');
    const page = await cdp.evaluate(`({
      origin: location.origin,
      title: document.title,
      lang: document.documentElement.lang,
      mounted: document.getElementById('app') !== null && document.getElementById('app').children.length > 0,
    })`);
    assert.equal(page.origin, 'qvo://app');
    await host.waitForLine('asset: /admin -> /index.html');
    assert.equal(page.title, 'Quelvo智能客服');
    assert.equal(page.lang, 'zh-CN');
    assert.ok(page.mounted, 'the client mounted into #app');
    await host.waitForLine(/^asset: (\/assets\/\S+\.js) -> \1$/); // scripts came from the table
    if (process.env.QVO_E2E_CLIENT === 'real') {
      // The real client shows its admin frame's contact button on every "/admin" path, sign-in included.
      await waitFor('the admin frame', async () => (await cdp.evaluate('document.body.textContent')).includes('联系客服'), 10000);
    }
    await waitFor('the page to paint', async () => (await cdp.evaluate('document.readyState')) === 'complete');
    await sleep(500);
    const shot = await cdp.send('Page.captureScreenshot', { format: 'png' });
    writeFileSync(path.join(ARTIFACTS, 'admin-login-page.png'), Buffer.from(shot.data, 'base64'));
    const grab = runX11Tool(X11_TOOL, screen.display, ['grab', mainWindow().id]);
    if (grab.status === 0) writeFileSync(path.join(ARTIFACTS, 'host-window.png'), ppmToPng(grab.stdout));
  });

  test('the bridge object exists before page scripts run and answers desktop_env and appVersion', async () => {
    const shape = await cdp.evaluate(`(() => {
      const d = window.__QVO_DESKTOP__;
      return { type: typeof d, frozen: Object.isFrozen(d), fns: ['invoke', 'listen', 'openExternal', 'appVersion', 'relaunch'].every((k) => typeof d[k] === 'function') };
    })()`);
    assert.deepEqual(shape, { type: 'object', frozen: true, fns: true });
    assert.equal(await invoke('desktop_env'), 'linux');
    assert.equal(await cdp.evaluate('window.__QVO_DESKTOP__.appVersion()'), '1.4.96');
    // Calls made while the channel connects are queued, not lost: a script added to the next document
    // calls the moment the bridge object appears, long before the channel's first round trip ends.
    await cdp.send('Page.enable');
    const { identifier } = await cdp.send('Page.addScriptToEvaluateOnNewDocument', {
      source: `(function early() {
        const d = window.__QVO_DESKTOP__;
        if (d) window.__early = Promise.all([d.invoke('desktop_env'), d.appVersion()]);
        else setTimeout(early, 0);
      })();`,
    });
    await cdp.evaluate('location.reload()').catch(() => {});
    await waitFor('the reloaded page', async () => (await cdp.evaluate('typeof window.__early').catch(() => '')) === 'object');
    assert.deepEqual(await cdp.evaluate('window.__early'), ['linux', '1.4.96']);
    await cdp.send('Page.removeScriptToEvaluateOnNewDocument', { identifier });
  });

  test('the page is a secure origin that keeps local storage and may call the service on loopback', async () => {
    const port = updateServer.address().port;
    const r = await cdp.evaluate(`(async () => {
      localStorage.setItem('qvo_e2e', 'kept');
      const res = await fetch('http://127.0.0.1:${port}/api/ping');
      return { secure: window.isSecureContext, stored: localStorage.getItem('qvo_e2e'), body: await res.json(),
               mic: typeof navigator.mediaDevices?.getUserMedia };
    })()`);
    assert.deepEqual(r, { secure: true, stored: 'kept', body: { pong: true }, mic: 'function' });
    assert.equal(origins.at(-1), 'qvo://app');
    await cdp.evaluate(`localStorage.removeItem('qvo_e2e')`);
  });

  test('the updater calls reach the update facility', async () => {
    assert.deepEqual(await settle('window.__QVO_DESKTOP__.updater.check(5000)'), { ok: true, value: null });
    manifest = {
      version: '1.4.97',
      notes: '修复若干问题',
      pub_date: '2026-12-01T08:00:00Z',
      platforms: { 'linux-x86_64': { url: 'http://127.0.0.1:9/none.AppImage', signature: 'bm90IGEgc2lnbmF0dXJl' } },
    };
    assert.deepEqual(await settle('window.__QVO_DESKTOP__.updater.check(5000)'), {
      ok: true,
      value: { version: '1.4.97', notes: '修复若干问题', pub_date: '2026-12-01T08:00:00Z' },
    });
    const bad = await settle('window.__QVO_DESKTOP__.updater.check(-1)');
    assert.equal(bad.ok, false);
    assert.ok(bad.isError);
  });

  test('set_tray_badge sets exactly the product name for 0 and the queue text for 3', async () => {
    let from = host.lines.length;
    assert.equal(await invoke('set_tray_badge', { count: 3 }), null);
    await host.waitForLine(`tray-tooltip: ${PRODUCT_NAME} · 3 个排队会话`, from);
    from = host.lines.length;
    assert.equal(await invoke('set_tray_badge', { count: 0 }), null);
    await host.waitForLine(`tray-tooltip: ${PRODUCT_NAME}`, from);
  });

  test('commands with a missing or mistyped argument are refused and have no effect', async () => {
    await invoke('set_tray_badge', { count: 5 });
    const from = (await host.waitForLine(`tray-tooltip: ${PRODUCT_NAME} · 5 个排队会话`)) + 1;
    const refused = [
      `window.__QVO_DESKTOP__.invoke('set_tray_badge', { count: -1 })`,
      `window.__QVO_DESKTOP__.invoke('set_tray_badge', { count: '3' })`,
      `window.__QVO_DESKTOP__.invoke('set_tray_badge', { count: 2.5 })`,
      `window.__QVO_DESKTOP__.invoke('set_tray_badge', {})`,
      `window.__QVO_DESKTOP__.invoke('set_tray_badge')`,
      `window.__QVO_DESKTOP__.invoke('notify', { title: 'only a title' })`,
      `window.__QVO_DESKTOP__.invoke('notify', { title: 1, body: 'b' })`,
      `window.__QVO_DESKTOP__.invoke('hide_window', 'now')`,
      `window.__QVO_DESKTOP__.invoke('read_file', { path: '/etc/passwd' })`,
      `window.__QVO_DESKTOP__.invoke(42)`,
    ];
    for (const call of refused) {
      const r = await settle(call);
      assert.equal(r.ok, false, `${call} must be refused`);
      assert.ok(r.isError && r.error.length > 0, `${call} rejects with an Error and a message`);
    }
    await sleep(300);
    const after = host.lines.slice(from);
    assert.equal(after.filter((l) => TOOLTIP_LINE.test(l)).length, 0, 'no refused call changed the tooltip');
    assert.equal(after.filter((l) => l.startsWith('notify:') || l.startsWith('window: hidden')).length, 0);
    assert.equal(mapState(screen.display, mainWindow().id), 'IsViewable');
    await invoke('set_tray_badge', { count: 0 });
  });

  test('notify answers null and shows the notification', async () => {
    const from = host.lines.length;
    assert.equal(await invoke('notify', { title: '新会话', body: '访客 <b>A</b> 请求人工' }), null);
    await host.waitForLine('notify: 新会话 | 访客 <b>A</b> 请求人工', from);
    // No session bus here (trayer's XEmbed tray only): the tray icon shows it.
    await host.waitForLine('notify-shown: tray', from);
  });

  test('the opener opens http, https, mailto and tel addresses and refuses every other scheme', async () => {
    for (const url of ['file:///etc/passwd', 'javascript:alert(1)', 'data:text/html,hi', 'qvo://app/admin', 'smb://host/x', 'not a url']) {
      const r = await settle(`window.__QVO_DESKTOP__.openExternal(${JSON.stringify(url)})`);
      assert.equal(r.ok, false, `${url} must be refused`);
    }
    const r = await settle(`window.__QVO_DESKTOP__.openExternal('https://example.com/qvo-e2e?a=1')`);
    assert.deepEqual(r, { ok: true, value: null });
    await waitFor('the default program to be asked', () => openedAddresses().length > 0, 10000);
    assert.deepEqual(openedAddresses(), ['https://example.com/qvo-e2e?a=1']);
  });

  test('a close request hides the window; the process and its tray live on', async () => {
    const win = mainWindow();
    const from = host.lines.length;
    const sent = runX11Tool(X11_TOOL, screen.display, ['close', win.id]);
    assert.equal(sent.status, 0, String(sent.stderr));
    await host.waitForLine('window: hidden', from);
    await waitFor('the window to be unmapped', () => mapState(screen.display, win.id) === 'IsUnMapped');
    await sleep(500);
    assert.ok(host.running, 'the host still runs');
    assert.equal(await invoke('desktop_env'), 'linux');
    const tray = listWindows(screen.display).find((w) => w.name === 'panel');
    assert.ok(tray, 'the tray is still there');
  });

  test('a second launch brings the hidden window back and exits with status 0', async () => {
    const from = host.lines.length;
    const second = secondLaunch();
    const { code } = await second.waitForExit(20000);
    assert.equal(code, 0);
    await host.waitForLine('second-instance', from);
    await host.waitForLine(/^window: shown/, from);
    await waitFor('the window to be mapped', () => mapState(screen.display, mainWindow().id) === 'IsViewable');
    assert.equal(second.lines.filter((l) => l.startsWith('window:')).length, 0, 'the second launch opened no window');
  });

  test('hide_window hides the window', async () => {
    const from = host.lines.length;
    assert.equal(await invoke('hide_window'), null);
    await host.waitForLine('window: hidden', from);
    await waitFor('the window to be unmapped', () => mapState(screen.display, mainWindow().id) === 'IsUnMapped');
    const second = secondLaunch();
    assert.equal((await second.waitForExit(20000)).code, 0);
    await waitFor('the window to be mapped', () => mapState(screen.display, mainWindow().id) === 'IsViewable');
  });

  test('menu shortcuts send host events; a listener gets them, else the page acts on them itself', async () => {
    const win = mainWindow();
    const key = (keysym) => assert.equal(runX11Tool(X11_TOOL, screen.display, ['key', win.id, keysym, 'ctrl']).status, 0);
    const pageReady = () =>
      waitFor('the page', async () => (await cdp.evaluate('document.readyState').catch(() => '')) === 'complete');

    // "重新载入页面" (Ctrl+R) with nobody listening reloads the page.
    await cdp.evaluate('window.__marker = "before"');
    let from = host.lines.length;
    key('r');
    await host.waitForLine('host-event: qvo-reload', from);
    await waitFor('the reload', async () => (await cdp.evaluate('typeof window.__marker').catch(() => 'string')) === 'undefined');
    await pageReady();

    // With a listener, the listener gets the event with a null payload and the page stays.
    await cdp.evaluate(`window.__marker = "kept"; window.__got = [];
      window.__stop = window.__QVO_DESKTOP__.listen('qvo-reload', (p) => window.__got.push(p));`);
    from = host.lines.length;
    key('r');
    await host.waitForLine('host-event: qvo-reload', from);
    await waitFor('the listener', async () => (await cdp.evaluate('window.__got.length')) === 1);
    assert.deepEqual(await cdp.evaluate('window.__got'), [null]);
    assert.equal(await cdp.evaluate('window.__marker'), 'kept');
    await cdp.evaluate('window.__stop()');

    // "设置…" (Ctrl+,) sends qvo-settings to the page's listeners.
    await cdp.evaluate(`window.__settings = [];
      window.__stopSettings = window.__QVO_DESKTOP__.listen('qvo-settings', (p) => window.__settings.push(p));`);
    from = host.lines.length;
    key('comma');
    await host.waitForLine('host-event: qvo-settings', from);
    await waitFor('the settings event', async () => (await cdp.evaluate('window.__settings.length')) === 1);
    assert.deepEqual(await cdp.evaluate('window.__settings'), [null]);
    await cdp.evaluate('window.__stopSettings()');

    // "关闭" (Ctrl+W) is a close request: the window hides.
    from = host.lines.length;
    key('w');
    await host.waitForLine('window: hidden', from);
    await waitFor('the window to be unmapped', () => mapState(screen.display, win.id) === 'IsUnMapped');
    assert.ok(host.running);
  });

  test('a left click on the tray icon shows the hidden window; a middle click does nothing', async () => {
    const win = mainWindow();
    if (mapState(screen.display, win.id) !== 'IsUnMapped') await invoke('hide_window');
    await waitFor('the window to be unmapped', () => mapState(screen.display, win.id) === 'IsUnMapped');
    const icon = listWindows(screen.display, { all: true }).find((w) => w.name === PRODUCT_NAME && w.width < 100 && w.width > 1);
    assert.ok(icon, 'the tray icon window is embedded in the tray');
    runX11Tool(X11_TOOL, screen.display, ['click', icon.id, '2']);
    await sleep(700);
    assert.equal(mapState(screen.display, win.id), 'IsUnMapped');
    const from = host.lines.length;
    assert.equal(runX11Tool(X11_TOOL, screen.display, ['click', icon.id, '1']).status, 0);
    await host.waitForLine(/^window: shown/, from);
    await waitFor('the window to be mapped', () => mapState(screen.display, win.id) === 'IsViewable');
  });

  test('the tray menu item "设置与更新" shows the hidden window, then sends qvo-settings', async () => {
    const win = mainWindow();
    await invoke('hide_window');
    await waitFor('the window to be unmapped', () => mapState(screen.display, win.id) === 'IsUnMapped');
    await cdp.evaluate(`window.__traySettings = [];
      window.__stopTray = window.__QVO_DESKTOP__.listen('qvo-settings', (p) => window.__traySettings.push(p));`);
    const from = host.lines.length;
    await chooseTrayItem(2);
    const shownAt = await host.waitForLine(/^window: shown/, from);
    const sentAt = await host.waitForLine('host-event: qvo-settings', from);
    assert.ok(shownAt < sentAt, 'the window is shown before the event is sent');
    await waitFor('the settings event', async () => (await cdp.evaluate('window.__traySettings.length')) === 1);
    assert.equal(mapState(screen.display, win.id), 'IsViewable');
    await cdp.evaluate('window.__stopTray()');
  });

  test('quit ends the program with status 0', async () => {
    cdp.evaluate(`window.__QVO_DESKTOP__.invoke('quit')`).catch(() => {});
    const { code, signal } = await host.waitForExit(20000);
    assert.equal(signal, null);
    assert.equal(code, 0);
  });

  test('a socket left by a crashed run does not block the next start; tray "退出" ends with 0', async () => {
    const crashed = new HostProcess(HOST_BIN, { ...env, QTWEBENGINE_REMOTE_DEBUGGING: '' });
    await crashed.waitForLine(/^window: shown/, 0, 30000);
    crashed.kill('SIGKILL');
    await crashed.waitForExit();
    const leftOver = readdirSync(path.join(scratch, 'run')).filter((n) => n.includes('com.quelvocloud.admin.desktop'));
    assert.ok(leftOver.length > 0 && existsSync(path.join(scratch, 'run', leftOver[0])), 'the crash left its socket behind');

    host = new HostProcess(HOST_BIN, { ...env, QTWEBENGINE_REMOTE_DEBUGGING: '' });
    await host.waitForLine(/^window: shown/, 0, 30000);
    await sleep(1000);
    assert.ok(host.running, 'the new run started and keeps running');

    // The tray menu item "退出" ends it with status 0.
    await chooseTrayItem(3);
    const { code, signal } = await host.waitForExit(20000);
    assert.deepEqual({ code, signal }, { code: 0, signal: null });
  });
  test('a program that cannot build its application says why and exits non-zero', { skip: !EMPTY_BIN }, async () => {
    const runtimeDir = path.join(scratch, 'run-empty');
    mkdirSync(runtimeDir, { recursive: true, mode: 0o700 });
    const broken = new HostProcess(EMPTY_BIN, { ...env, XDG_RUNTIME_DIR: runtimeDir, QTWEBENGINE_REMOTE_DEBUGGING: '' });
    // The message is shown in a dialog; close it as a user would.
    const dialog = await waitFor('the error dialog', () =>
      listWindows(screen.display).find((w) => w.className.includes('quelvo-admin-empty') && w.width > 50 && mapState(screen.display, w.id) === 'IsViewable'),
    20000);
    runX11Tool(X11_TOOL, screen.display, ['close', dialog.id]);
    const { code } = await broken.waitForExit(20000);
    assert.equal(code, 1);
    assert.match(broken.stderr, /程序内没有客户端页面/);
    assert.equal(broken.lines.filter((l) => l.startsWith('window:')).length, 0, 'no main window was opened');
  });
});
