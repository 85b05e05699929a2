// Desktop host benchmark, under Xvfb: cold start to the sign-in page painted, resident memory
// after load, program size and embedded table size, side by side with Debian's chromium in
// --app mode on the same client build served over loopback.
//
//   node bench/host/host-bench.mjs [runs]
//   QVO_HOST_BIN   (default build/host/quelvo-admin)   the program to measure
//   QVO_EMBED_TOOL (default build/host/qvo_embed_assets) used to size the table
//   QVO_CLIENT_DIST (default client/dist)
import { spawn, spawnSync } from 'node:child_process';
import { createReadStream, mkdtempSync, readdirSync, readFileSync, statSync, rmSync, existsSync } from 'node:fs';
import http from 'node:http';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { CdpSession, pageTarget } from '../../e2e/host/cdp.mjs';
import { HostProcess, fakeOpener, freePort, hostEnvironment, scratchDir, sleep, startDisplay, waitFor } from '../../e2e/host/harness.mjs';

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const HOST_BIN = process.env.QVO_HOST_BIN ?? path.join(ROOT, 'build/host/quelvo-admin');
const EMBED_TOOL = process.env.QVO_EMBED_TOOL ?? path.join(path.dirname(HOST_BIN), 'qvo_embed_assets');
const DIST = process.env.QVO_CLIENT_DIST ?? path.join(ROOT, 'client/dist');
const RUNS = Number(process.argv[2] ?? 5);
const CHROMIUM = '/usr/bin/chromium';

// The sign-in page is painted: the route is there, the client rendered, and two frames passed.
const PAINTED = `new Promise((resolve) => {
  const ready = () => location.pathname === '/admin/login' && document.getElementById('app')?.children.length > 0;
  const check = () => ready() ? requestAnimationFrame(() => requestAnimationFrame(() => resolve(true))) : setTimeout(check, 5);
  check();
})`;

function treeRssKb(rootPid) {
  const parents = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      parents.set(Number(name), ppid);
    } catch {}
  }
  const pids = [rootPid];
  for (let i = 0; i < pids.length; i++) for (const [pid, ppid] of parents) if (ppid === pids[i]) pids.push(pid);
  let total = 0;
  let own = 0;
  for (const pid of pids) {
    try {
      const kb = Number(readFileSync(`/proc/${pid}/status`, 'utf8').match(/VmRSS:\s+(\d+)/)[1]);
      total += kb;
      if (pid === rootPid) own = kb;
    } catch {}
  }
  return { own, total, processes: pids.length };
}

async function timeToPainted(port, startedAt) {
  const target = await pageTarget(port, 30000);
  const cdp = await CdpSession.connect(target.webSocketDebuggerUrl);
  try {
    await waitFor('the sign-in page', async () => cdp.evaluate(PAINTED).catch(() => false), 30000, 5);
    return Date.now() - startedAt;
  } finally {
    cdp.close();
  }
}

async function measureHost(display) {
  const scratch = scratchDir('qvo-bench-host-');
  const port = await freePort();
  const env = hostEnvironment({
    display,
    home: path.join(scratch, 'home'),
    runtimeDir: path.join(scratch, 'run'),
    debugPort: port,
    openerBin: fakeOpener(scratch).bin,
  });
  const startedAt = Date.now();
  const host = new HostProcess(HOST_BIN, env);
  let windowMs = NaN;
  host.waitForLine(/^window: shown/, 0, 60000).then(() => (windowMs = Date.now() - startedAt), () => {});
  const ms = await timeToPainted(port, startedAt);
  await sleep(1500);
  const rss = treeRssKb(host.child.pid);
  host.kill('SIGTERM');
  await host.waitForExit().catch(() => host.kill('SIGKILL'));
  rmSync(scratch, { recursive: true, force: true });
  return { ms, rss, windowMs };
}

function serveClient() {
  const types = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.css': 'text/css', '.jpg': 'image/jpeg', '.png': 'image/png', '.svg': 'image/svg+xml' };
  const server = http.createServer((req, res) => {
    const p = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    const candidates = [p, `${p}.html`, `${p}/index.html`, '/index.html'];
    const file = candidates.map((c) => path.join(DIST, path.normalize(c))).find((f) => f.startsWith(DIST) && existsSync(f) && statSync(f).isFile());
    res.writeHead(200, { 'content-type': types[path.extname(file)] ?? 'application/octet-stream' });
    createReadStream(file).pipe(res);
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

async function measureChromium(display, origin) {
  const profile = mkdtempSync(path.join(tmpdir(), 'qvo-bench-chromium-'));
  const port = await freePort();
  const startedAt = Date.now();
  const child = spawn(CHROMIUM, [
    `--app=${origin}/admin`, `--user-data-dir=${profile}`, `--remote-debugging-port=${port}`,
    '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', '--window-size=1440,900',
  ], { env: { ...process.env, DISPLAY: display }, stdio: 'ignore', detached: true });
  const ms = await timeToPainted(port, startedAt);
  await sleep(1500);
  const rss = treeRssKb(child.pid);
  process.kill(-child.pid, 'SIGTERM'); // chromium and its helper processes
  await new Promise((r) => child.on('exit', r));
  await sleep(500);
  rmSync(profile, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
  return { ms, rss };
}

function median(values) {
  const s = [...values].sort((a, b) => a - b);
  return s[Math.floor(s.length / 2)];
}

function summary(label, results) {
  const ms = results.map((r) => r.ms);
  return {
    label,
    first: ms[0],
    median: median(ms),
    min: Math.min(...ms),
    max: Math.max(...ms),
    ownMb: median(results.map((r) => r.rss.own)) / 1024,
    totalMb: median(results.map((r) => r.rss.total)) / 1024,
    processes: results[0].rss.processes,
    windowMs: median(results.map((r) => r.windowMs ?? NaN)),
  };
}

const screen = await startDisplay();
try {
  const hostRuns = [];
  for (let i = 0; i < RUNS; i++) hostRuns.push(await measureHost(screen.display));
  const server = await serveClient();
  const origin = `http://127.0.0.1:${server.address().port}`;
  const chromiumRuns = [];
  if (existsSync(CHROMIUM)) for (let i = 0; i < RUNS; i++) chromiumRuns.push(await measureChromium(screen.display, origin));
  server.close();

  const rows = [summary('quelvo-admin (Qt WebEngine 6.4)', hostRuns)];
  if (chromiumRuns.length) rows.push(summary('chromium --app (Debian)', chromiumRuns));
  console.log(`\n${RUNS} runs each, fresh profile per run, Xvfb 1600x1000x24\n`);
  console.log('| Program | window shown, median ms | sign-in painted: first run ms | median ms | min–max ms | RSS main process MB | RSS all processes MB | processes |');
  console.log('|---|---|---|---|---|---|---|---|');
  for (const r of rows)
    console.log(`| ${r.label} | ${Number.isNaN(r.windowMs) ? '–' : r.windowMs} | ${r.first} | ${r.median} | ${r.min}–${r.max} | ${r.ownMb.toFixed(0)} | ${r.totalMb.toFixed(0)} | ${r.processes} |`);

  const size = statSync(HOST_BIN).size;
  const stripped = path.join(tmpdir(), `qvo-bench-stripped-${process.pid}`);
  const strip = spawnSync('strip', ['-o', stripped, HOST_BIN]);
  const strippedSize = strip.status === 0 ? statSync(stripped).size : NaN;
  rmSync(stripped, { force: true });
  const table = spawnSync(EMBED_TOOL, [DIST, path.join(tmpdir(), `qvo-bench-table-${process.pid}.cpp`)], { encoding: 'utf8' });
  rmSync(path.join(tmpdir(), `qvo-bench-table-${process.pid}.cpp`), { force: true });
  const m = table.stdout.match(/(\d+) files, (\d+) bytes -> (\d+) bytes/);
  console.log('\n| What | Size |\n|---|---|');
  console.log(`| program (as built) | ${(size / 1048576).toFixed(2)} MB |`);
  console.log(`| program (stripped) | ${(strippedSize / 1048576).toFixed(2)} MB |`);
  if (m) {
    console.log(`| client build, raw (${m[1]} files) | ${(Number(m[2]) / 1024).toFixed(1)} KB |`);
    console.log(`| embedded table, Brotli q11 | ${(Number(m[3]) / 1024).toFixed(1)} KB (${((100 * Number(m[3])) / Number(m[2])).toFixed(1)} % of raw) |`);
  }
} finally {
  screen.stop();
}
