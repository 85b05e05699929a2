// Starts the real service binary on a free loopback port with a fresh database and the demo data set.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';

export const ROOT = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
export const SERVICE_BIN = process.env.QVO_SERVICE_BIN || join(ROOT, 'build/service/quelvo-service');
export const CLIENT_DIST = process.env.QVO_CLIENT_DIST || join(ROOT, 'client/dist');
/** Password of every demo account in end-to-end runs (given to the service through the environment). */
export const DEMO_PASSWORD = 'e2e-Demo-Pass-2026';

function waitForListening(child, timeoutMs) {
  return new Promise((resolvePromise, reject) => {
    let buffer = '';
    const timer = setTimeout(() => reject(new Error(`service did not start in ${timeoutMs} ms:\n${buffer}`)), timeoutMs);
    const onData = (chunk) => {
      buffer += chunk.toString();
      const match = buffer.match(/listening on (http:\/\/[\d.]+:(\d+))/);
      if (match) {
        clearTimeout(timer);
        resolvePromise({ url: match[1], port: Number(match[2]) });
      }
    };
    child.stdout.on('data', onData);
    child.on('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`service exited with ${code} before listening:\n${buffer}`));
    });
  });
}

/**
 * @param {{ args?: string[], env?: Record<string,string>, seed?: boolean }} [options]
 * @returns {Promise<{ url: string, port: number, dir: string, log: () => string, stop: () => Promise<number|null>, kill: () => Promise<void>, restart: () => Promise<void> }>}
 */
export async function startService(options = {}) {
  const dir = mkdtempSync(join(tmpdir(), 'qvo-e2e-'));
  const { args = [], env = {}, seed = true } = options;
  let port = 0;
  let child;
  let log = '';

  async function launch() {
    const argv = [
      '--listen', `127.0.0.1:${port}`,
      '--db', join(dir, 'quelvo.db'),
      '--data', join(dir, 'data'),
      '--static', CLIENT_DIST,
      ...(seed ? ['--seed-demo'] : []),
      ...args,
    ];
    child = spawn(SERVICE_BIN, argv, {
      env: { ...process.env, QVO_SEED_PASSWORD: DEMO_PASSWORD, ...env },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    child.stdout.on('data', (c) => (log += c.toString()));
    child.stderr.on('data', (c) => (log += c.toString()));
    const started = await waitForListening(child, 90000);
    port = started.port;
    return started;
  }

  function stop() {
    return new Promise((resolveStop) => {
      if (!child || child.exitCode !== null || child.signalCode !== null) return resolveStop(child ? child.exitCode : null);
      child.once('exit', (code) => resolveStop(code));
      child.kill('SIGTERM');
    });
  }

  const started = await launch();
  return {
    url: started.url,
    port: started.port,
    dir,
    log: () => log,
    stop: async () => {
      const code = await stop();
      rmSync(dir, { recursive: true, force: true });
      return code;
    },
    /** Kills the process at once (SIGKILL), as a crash would; answers when it is gone. */
    kill: () =>
      new Promise((resolveKill) => {
        if (!child || child.exitCode !== null || child.signalCode !== null) return resolveKill();
        child.once('exit', () => resolveKill());
        child.kill('SIGKILL');
      }),
    /** Stops the process and starts it again on the same port and database. */
    restart: async () => {
      await stop();
      await launch();
    },
  };
}

/** JSON call to the service's API; answers { status, body }. */
export async function apiCall(base, method, path, { token, body } = {}) {
  const headers = { 'Content-Type': 'application/json' };
  if (token) headers.Authorization = `Bearer ${token}`;
  const response = await fetch(`${base}/api${path}`, {
    method,
    headers,
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const text = await response.text();
  let parsed = null;
  try {
    parsed = text ? JSON.parse(text) : null;
  } catch {
    parsed = text;
  }
  return { status: response.status, body: parsed };
}

/** Signs a demo account in through the API and answers the login body (token, role, ...). */
export async function loginAs(base, username, password = DEMO_PASSWORD) {
  const { status, body } = await apiCall(base, 'POST', '/login', { body: { username, password } });
  if (status !== 200) throw new Error(`login ${username} failed: ${status} ${JSON.stringify(body)}`);
  return body;
}
