// Processes of the host end-to-end test: a private Xvfb display, Debian's trayer as the system
// tray, and the real host program with its trace output.
import { spawn, spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, writeFileSync, chmodSync } from 'node:fs';
import net from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { encodePng } from '../lib/png.mjs';
import { CdpSession, pageTarget } from './cdp.mjs';

export const PRODUCT_NAME = 'Quelvo智能客服管理端';

export function which(program) {
  return spawnSync('sh', ['-c', `command -v ${program}`], { encoding: 'utf8' }).status === 0;
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export async function waitFor(what, check, timeoutMs = 15000, everyMs = 100) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(everyMs);
  }
}

export function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
    server.on('error', reject);
  });
}

/** Starts Xvfb on a free display (it reports the number itself) and, unless `tray` is false, trayer on it. */
export async function startDisplay({ tray = true } = {}) {
  const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1600x1000x24', '-nolisten', 'tcp'], {
    stdio: ['ignore', 'ignore', 'pipe', 'pipe'],
  });
  const number = await new Promise((resolve, reject) => {
    let text = '';
    xvfb.stdio[3].on('data', (d) => {
      text += d;
      if (text.includes('\n')) resolve(text.trim());
    });
    xvfb.on('exit', (code) => reject(new Error(`Xvfb exited with ${code}`)));
  });
  const display = `:${number}`;
  if (!tray) return { display, stop: () => xvfb.kill('SIGTERM') };
  const trayer = spawn('trayer', ['--edge', 'top', '--align', 'right', '--width', '10', '--height', '24'], {
    env: { ...process.env, DISPLAY: display },
    stdio: 'ignore',
  });
  // The tray is there once trayer's panel window exists.
  await waitFor('the trayer panel', () => listWindows(display).some((w) => w.name === 'panel'));
  return {
    display,
    stop() {
      trayer.kill('SIGTERM');
      xvfb.kill('SIGTERM');
    },
  };
}

/** Windows of the display, {id, name, className, width, height}: the top-level ones, or all. */
export function listWindows(display, { all = false } = {}) {
  const out = spawnSync('xwininfo', ['-root', all ? '-tree' : '-children'], { env: { ...process.env, DISPLAY: display }, encoding: 'utf8' });
  const windows = [];
  for (const line of (out.stdout ?? '').split('\n')) {
    const m = line.match(/^\s+(0x[0-9a-f]+) (?:"([^"]*)"|\(has no name\)): \(([^)]*)\)\s+(\d+)x(\d+)/);
    if (m) windows.push({ id: m[1], name: m[2] ?? '', className: m[3], width: Number(m[4]), height: Number(m[5]) });
  }
  return windows;
}

export function mapState(display, id) {
  const out = spawnSync('xwininfo', ['-id', id], { env: { ...process.env, DISPLAY: display }, encoding: 'utf8' });
  return (out.stdout.match(/Map State: (\w+)/) ?? [])[1];
}

export function normalHints(display, id) {
  return spawnSync('xprop', ['-id', id, 'WM_NORMAL_HINTS'], { env: { ...process.env, DISPLAY: display }, encoding: 'utf8' })
    .stdout;
}

/** A fake default program: records every address the host asks it to open. */
export function fakeOpener(dir) {
  const bin = path.join(dir, 'bin');
  mkdirSync(bin, { recursive: true });
  const log = path.join(dir, 'opened.log');
  writeFileSync(log, '');
  for (const name of ['xdg-open', 'xdg-email']) {
    const script = path.join(bin, name);
    writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$*" >> '${log}'\n`);
    chmodSync(script, 0o755);
  }
  return { bin, log };
}

export function hostEnvironment({ display, home, runtimeDir, debugPort, openerBin }) {
  const env = {
    ...process.env,
    DISPLAY: display,
    HOME: home,
    XDG_RUNTIME_DIR: runtimeDir,
    XDG_CONFIG_HOME: path.join(home, '.config'),
    XDG_DATA_HOME: path.join(home, '.local/share'),
    XDG_CACHE_HOME: path.join(home, '.cache'),
    PATH: `${openerBin}:${process.env.PATH}`,
    QVO_TEST_TRACE: '1',
    QTWEBENGINE_CHROMIUM_FLAGS: '--no-sandbox',
    QT_QPA_PLATFORM: 'xcb',
  };
  delete env.DBUS_SESSION_BUS_ADDRESS; // no desktop bus: the tray is trayer's XEmbed tray
  delete env.WAYLAND_DISPLAY;
  if (debugPort) env.QTWEBENGINE_REMOTE_DEBUGGING = String(debugPort);
  else delete env.QTWEBENGINE_REMOTE_DEBUGGING;
  return env;
}

/** The running host program and the lines of its trace. */
export class HostProcess {
  constructor(binary, env) {
    this.lines = [];
    this.stderr = '';
    this.child = spawn(binary, [], { env, stdio: ['ignore', 'pipe', 'pipe'] });
    this.exited = new Promise((resolve) => this.child.on('exit', (code, signal) => resolve({ code, signal })));
    let partial = '';
    this.child.stdout.on('data', (d) => {
      partial += d;
      const parts = partial.split('\n');
      partial = parts.pop();
      this.lines.push(...parts);
    });
    this.child.stderr.on('data', (d) => {
      this.stderr = (this.stderr + d).slice(-20000);
    });
  }

  get running() {
    return this.child.exitCode === null && this.child.signalCode === null;
  }

  /** Waits for a trace line at or after index `from` that satisfies `match`; returns its index. */
  async waitForLine(match, from = 0, timeoutMs = 15000) {
    const test = typeof match === 'string' ? (l) => l === match : (l) => match.test(l);
    return waitFor(`trace line ${match}`, () => {
      const i = this.lines.findIndex((l, n) => n >= from && test(l));
      return i >= 0 ? i + 1 : 0;
    }, timeoutMs).then((i) => i - 1);
  }

  async waitForExit(timeoutMs = 15000) {
    return Promise.race([
      this.exited,
      sleep(timeoutMs).then(() => {
        throw new Error('the host did not exit');
      }),
    ]);
  }

  kill(signal = 'SIGTERM') {
    if (this.running) this.child.kill(signal);
  }
}

export function runX11Tool(tool, display, args) {
  return spawnSync(tool, args, { env: { ...process.env, DISPLAY: display }, maxBuffer: 64 << 20 });
}

/** Encodes a binary PPM (as written by qvo_x11_tool grab) as PNG. */
export function ppmToPng(ppm) {
  const header = ppm.subarray(0, 64).toString('latin1');
  const m = header.match(/^P6\s+(\d+)\s+(\d+)\s+255\s/);
  if (!m) throw new Error('not a PPM image');
  const [width, height] = [Number(m[1]), Number(m[2])];
  const pixels = ppm.subarray(m[0].length);
  return encodePng(width, height, pixels);
}

export function scratchDir(prefix) {
  const dir = mkdtempSync(path.join(tmpdir(), prefix));
  for (const sub of ['home', 'run']) mkdirSync(path.join(dir, sub), { recursive: true, mode: 0o700 });
  return dir;
}

/**
 * Starts the host on `display` with its home and runtime folders in `scratch` and its DevTools port
 * open, with `env` added to its environment; answers { host, cdp } once the page target answers.
 */
export async function startHostWithDevTools(binary, { display, scratch, env = {} }) {
  const debugPort = await freePort();
  const base = hostEnvironment({
    display,
    home: path.join(scratch, 'home'),
    runtimeDir: path.join(scratch, 'run'),
    debugPort,
    openerBin: path.join(scratch, 'bin'),
  });
  const host = new HostProcess(binary, { ...base, ...env });
  const cdp = await CdpSession.connect((await pageTarget(debugPort)).webSocketDebuggerUrl);
  return { host, cdp };
}
