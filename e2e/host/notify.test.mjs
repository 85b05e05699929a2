// End-to-end test of the host's notifications on a Linux desktop without a tray: the real program
// under Xvfb with no tray at all, a private session bus and Debian's dunst as the notification
// service. dunst runs a recording script for every notification it shows, so the test sees what
// reached the daemon, not only what the host sent.
//   QVO_HOST_BIN   the program to run (set by CTest)
//   QVO_X11_TOOL   helper that grabs window pixels (for the screenshot of the notification)
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { chmodSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import {
  listWindows,
  ppmToPng,
  runX11Tool,
  scratchDir,
  startDisplay,
  startHostWithDevTools,
  waitFor,
  which,
} from './harness.mjs';

for (const tool of ['Xvfb', 'dbus-daemon', 'dunst']) {
  if (!which(tool)) {
    console.log(`SKIP: ${tool} is not installed (scripts/deps/apt.txt lists it)`);
    process.exit(77);
  }
}
const HOST_BIN = process.env.QVO_HOST_BIN;
const X11_TOOL = process.env.QVO_X11_TOOL;
if (!HOST_BIN) {
  console.error('QVO_HOST_BIN must be set; run this test through ctest -L host-e2e');
  process.exit(1);
}
const ARTIFACTS = process.env.QVO_E2E_ARTIFACTS ?? path.join(process.cwd(), 'host-e2e-artifacts');
mkdirSync(ARTIFACTS, { recursive: true });

/** A private session bus: answers its address and a stop function. */
async function startSessionBus() {
  const daemon = spawn('dbus-daemon', ['--session', '--nofork', '--print-address=1'], { stdio: ['ignore', 'pipe', 'inherit'] });
  const address = await new Promise((resolve, reject) => {
    let text = '';
    daemon.stdout.on('data', (d) => {
      text += d;
      if (text.includes('\n')) resolve(text.trim());
    });
    daemon.on('exit', (code) => reject(new Error(`dbus-daemon exited with ${code}`)));
  });
  return { address, stop: () => daemon.kill('SIGTERM') };
}

function nameHasOwner(busAddress, name) {
  const out = spawnSync(
    'dbus-send',
    ['--bus=' + busAddress, '--print-reply', '--dest=org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus.NameHasOwner', `string:${name}`],
    { encoding: 'utf8' },
  );
  return /boolean true/.test(out.stdout ?? '');
}

describe('desktop host notifications without a tray', () => {
  let screen;
  let bus;
  let dunst;
  let scratch;
  let record;
  let host;
  let cdp;

  const invoke = (command, args) => cdp.evaluate(`window.__QVO_DESKTOP__.invoke(${JSON.stringify(command)}, ${JSON.stringify(args)})`);
  const recorded = () => readFileSync(record, 'utf8').split('\n').filter(Boolean).map((l) => l.split('\t'));

  before(async () => {
    screen = await startDisplay({ tray: false });
    bus = await startSessionBus();
    scratch = scratchDir('qvo-host-notify-');
    record = path.join(scratch, 'notifications.tsv');
    writeFileSync(record, '');
    const script = path.join(scratch, 'record.sh');
    // dunst calls the script with: appname summary body icon urgency.
    writeFileSync(script, `#!/bin/sh\nprintf '%s\\t%s\\t%s\\n' "$1" "$2" "$3" >> '${record}'\n`);
    chmodSync(script, 0o755);
    const config = path.join(scratch, 'dunstrc');
    writeFileSync(
      config,
      ['[global]', '    font = Noto Sans CJK SC 11', '    markup = full', '    width = 360', '', '[record]', '    summary = "*"', `    script = ${script}`, ''].join('\n'),
    );
    dunst = spawn('dunst', ['-config', config], {
      env: { ...process.env, DISPLAY: screen.display, DBUS_SESSION_BUS_ADDRESS: bus.address, HOME: path.join(scratch, 'home') },
      stdio: 'ignore',
    });
    await waitFor('dunst to own the notification service', () => nameHasOwner(bus.address, 'org.freedesktop.Notifications'));

    ({ host, cdp } = await startHostWithDevTools(HOST_BIN, {
      display: screen.display,
      scratch,
      env: { DBUS_SESSION_BUS_ADDRESS: bus.address },
    }));
  });

  after(() => {
    cdp?.close();
    host?.kill('SIGKILL');
    dunst?.kill('SIGTERM');
    bus?.stop();
    screen?.stop();
    if (host) writeFileSync(path.join(ARTIFACTS, 'notify-host-trace.log'), host.lines.join('\n') + '\n');
  });

  test('with no tray, notify reaches the desktop notification service over D-Bus', async () => {
    await host.waitForLine('tray-available: no', 0, 30000);
    await waitFor('the bridge', async () => (await cdp.evaluate(`typeof window.__QVO_DESKTOP__`).catch(() => '')) === 'object', 20000);

    // dunst reads markup in bodies (markup = full), so page text reaches it escaped and is shown as
    // written, not as bold. The summary is never markup.
    const cases = [
      { title: '新会话', body: '访客 A 请求人工', received: '访客 A 请求人工' },
      { title: '新消息 <访客 B>', body: '价格 <b>多少</b> & 运费？', received: '价格 &lt;b&gt;多少&lt;/b&gt; &amp; 运费？' },
    ];
    for (const [i, c] of cases.entries()) {
      const from = host.lines.length;
      assert.equal(await invoke('notify', { title: c.title, body: c.body }), null);
      await waitFor('dunst to show the notification', () => recorded().length > i);
      await host.waitForLine(/^notify-shown: service \d+$/, from);
    }
    const popup = await waitFor('the notification window', () =>
      listWindows(screen.display).find((w) => /dunst/i.test(w.className) && w.width > 50));
    if (X11_TOOL) {
      const grab = runX11Tool(X11_TOOL, screen.display, ['grab', popup.id]);
      if (grab.status === 0) writeFileSync(path.join(ARTIFACTS, 'notify-dunst.png'), ppmToPng(grab.stdout));
    }
    assert.deepEqual(
      recorded(),
      cases.map((c) => ['Quelvo智能客服管理端', c.title, c.received]),
    );
  });
});
