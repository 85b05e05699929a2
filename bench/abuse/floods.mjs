// The floods of bench/abuse.sh. Arguments: base address, demo password, service pid.
// The attacker uses 127.0.0.1 (uploads spread over 127.0.0.10–39); the good client 127.0.0.2.
import http from 'node:http';
import net from 'node:net';
import { readFileSync } from 'node:fs';

const [base, password, pid] = process.argv.slice(2);
const url = new URL(base);
const GOOD = '127.0.0.2';
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function rssMb() {
  const status = readFileSync(`/proc/${pid}/status`, 'utf8');
  return Number(/VmRSS:\s+(\d+)/.exec(status)[1]) / 1024;
}

function request(method, path, { body, headers = {}, localAddress, timeout = 30000 } = {}) {
  return new Promise((resolve) => {
    const started = performance.now();
    const req = http.request(
      { host: url.hostname, port: url.port, method, path, headers, localAddress, agent: false, timeout },
      (res) => {
        res.resume();
        res.on('end', () => resolve({ status: res.statusCode, ms: performance.now() - started }));
      },
    );
    req.on('timeout', () => req.destroy(new Error('timeout')));
    req.on('error', () => resolve({ status: 0, ms: performance.now() - started }));
    if (typeof body === 'function') body(req);
    else req.end(body);
  });
}

const json = (o) => ({ body: JSON.stringify(o), headers: { 'Content-Type': 'application/json' } });

// The good client: a sign-in, then the chat settings every 200 ms, from its own address. Sign-ins are
// timed apart: each one hashes with Argon2id, so their time is the machine's hashing speed more than the
// service's responsiveness.
async function goodClient(stop) {
  const times = [];
  const signIns = [];
  let failures = 0;
  while (!stop.done) {
    const login = await request('POST', '/api/login', { ...json({ username: 'agent1', password }), localAddress: GOOD });
    signIns.push(login.ms);
    if (login.status !== 200) failures++;
    for (let i = 0; i < 5 && !stop.done; i++) {
      const r = await request('GET', '/api/chat/widget-config?company_id=1', { localAddress: GOOD });
      times.push(r.ms);
      if (r.status !== 200) failures++;
      await sleep(200);
    }
  }
  return { times, signIns, failures };
}

async function measure(name, flood) {
  const stop = { done: false };
  let peak = rssMb();
  const sampler = setInterval(() => (peak = Math.max(peak, rssMb())), 100);
  const good = goodClient(stop);
  const detail = await flood();
  stop.done = true;
  const { times, signIns, failures } = await good;
  clearInterval(sampler);
  times.sort((a, b) => a - b);
  const q = (p) => times[Math.min(times.length - 1, Math.floor(p * times.length))].toFixed(0);
  const signInMax = Math.max(...signIns).toFixed(0);
  console.log(
    `| ${name} | ${detail} | ${q(0.5)} | ${q(0.99)} | ${times[times.length - 1].toFixed(0)} | ${signIns.length} / ${signInMax} | ${failures} | ${peak.toFixed(0)} |`,
  );
}

async function signInFlood() {
  const until = Date.now() + 12000;
  const counts = {};
  await Promise.all(
    Array.from({ length: 256 }, async (_, i) => {
      while (Date.now() < until) {
        const r = await request('POST', '/api/login', json({ username: `nobody${i}-${Math.random()}`, password: 'wrong-password' }));
        counts[r.status] = (counts[r.status] ?? 0) + 1;
      }
    }),
  );
  return Object.entries(counts).map(([s, n]) => `${n}×${s}`).join(' ');
}

async function idleConnections() {
  const sockets = [];
  let refused = 0;
  for (let i = 0; i < 20000; i++) {
    const s = net.connect({ host: url.hostname, port: Number(url.port) });
    s.on('error', () => refused++);
    s.on('close', () => {});
    sockets.push(s);
    if (i % 500 === 0) await sleep(10);
  }
  await sleep(10000);
  const open = sockets.filter((s) => !s.destroyed && s.readyState === 'open').length;
  for (const s of sockets) s.destroy();
  return `20000 opened, ${open} still open after 10 s, ${refused} refused`;
}

async function uploads() {
  const size = 50 * 1024 * 1024;
  const boundary = 'abuseBoundary';
  const head = `--${boundary}\r\nContent-Disposition: form-data; name="file"; filename="big.png"\r\nContent-Type: image/png\r\n\r\n`;
  const tail = `\r\n--${boundary}--\r\n`;
  const png = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 0x0d, 0x49, 0x48, 0x44, 0x52]);
  const chunk = Buffer.alloc(1024 * 1024);
  const results = await Promise.all(
    Array.from({ length: 30 }, (_, i) =>
      request('POST', '/api/chat/upload', {
        localAddress: `127.0.0.${10 + i}`,
        timeout: 120000,
        headers: {
          'Content-Type': `multipart/form-data; boundary=${boundary}`,
          'Content-Length': String(head.length + size + tail.length),
        },
        body: async (req) => {
          req.write(head);
          req.write(png);
          let left = size - png.length;
          while (left > 0) {
            const piece = chunk.subarray(0, Math.min(chunk.length, left));
            if (!req.write(piece)) await new Promise((r) => req.once('drain', r));
            left -= piece.length;
          }
          req.end(tail);
        },
      }),
    ),
  );
  const counts = {};
  for (const r of results) counts[r.status] = (counts[r.status] ?? 0) + 1;
  return Object.entries(counts).map(([s, n]) => `${n}×${s}`).join(' ');
}

async function messageBurst() {
  const res = await fetch(`${base}/api/chat/session`, { method: 'POST', ...json({ company_id: 1, client_id: 'abuse', lang: 'zh' }) });
  if (res.status !== 200) return `chat start answered ${res.status}`;
  const { session_id: id } = await res.json();
  const ws = new WebSocket(`${base.replace('http', 'ws')}/api/ws/chat/${id}`);
  await new Promise((r, j) => {
    ws.onopen = r;
    ws.onerror = j;
  });
  let frames = 0;
  let closed = '';
  ws.onmessage = () => frames++;
  ws.onclose = (e) => (closed = ` closed ${e.code}`);
  for (let i = 0; i < 3000 && ws.readyState === WebSocket.OPEN; i++) ws.send(JSON.stringify({ type: 'message', content: `刷屏 ${i}` }));
  await sleep(8000);
  ws.close();
  return `3000 sent, ${frames} frames back${closed}`;
}

console.log('| Flood | What happened | good p50 ms | good p99 ms | good max ms | good sign-ins / max ms | good failures | peak RSS MB |');
console.log('|---|---|---|---|---|---|---|---|');
await measure('none (baseline)', async () => {
  await sleep(5000);
  return '-';
});
await measure('256-connection sign-in flood', signInFlood);
await measure('20,000 idle connections, one address', idleConnections);
await measure('30 concurrent 50 MB uploads', uploads);
await measure('3,000-message visitor burst', messageBurst);
