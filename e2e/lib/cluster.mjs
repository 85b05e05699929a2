// Two service instances on one PostgreSQL database with Redis between them, behind nginx configured
// with docs/nginx/quelvo-proxy.conf as it stands. Needs QVO_TEST_DB (a PostgreSQL server address the
// test may create databases on) and QVO_TEST_REDIS, as scripts/with-scale-out-stores provides.
import { spawn, spawnSync } from 'node:child_process';
import { chmodSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { ROOT, startService } from './service.mjs';

/** A free loopback port (bound and released at once). */
export function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

/** Creates an empty database on the QVO_TEST_DB server; answers its address. */
export function createDatabase() {
  const admin = process.env.QVO_TEST_DB;
  if (!admin) throw new Error('QVO_TEST_DB is not set (run under scripts/with-scale-out-stores)');
  const name = `qvo_e2e_${process.pid}_${Date.now()}`;
  const done = spawnSync('psql', [admin, '-v', 'ON_ERROR_STOP=1', '-qc', `CREATE DATABASE ${name}`], { encoding: 'utf8' });
  if (done.status !== 0) throw new Error(`cannot create the database: ${done.stderr}`);
  return admin.replace(/\/[^/?]*(\?|$)/, `/${name}$1`);
}

/** nginx in front of the given instance ports, with the documented proxy rules included as they are. */
export async function startNginx(ports) {
  const dir = mkdtempSync(join(tmpdir(), 'qvo-nginx-'));
  // As root nginx's workers run as an unprivileged user, which must write the temporary folders.
  chmodSync(dir, 0o777);
  for (const sub of ['body', 'proxy', 'fastcgi', 'uwsgi', 'scgi']) {
    mkdirSync(join(dir, sub));
    chmodSync(join(dir, sub), 0o777);
  }
  const port = await freePort();
  const servers = ports.map((p) => `    server 127.0.0.1:${p} max_fails=1 fail_timeout=5s;`).join('\n');
  writeFileSync(
    join(dir, 'nginx.conf'),
    `worker_processes 1;
pid ${dir}/nginx.pid;
error_log ${dir}/error.log warn;
daemon off;
events { worker_connections 4096; }
http {
  access_log off;
  client_body_temp_path ${dir}/body;
  proxy_temp_path ${dir}/proxy;
  fastcgi_temp_path ${dir}/fastcgi;
  uwsgi_temp_path ${dir}/uwsgi;
  scgi_temp_path ${dir}/scgi;
  upstream quelvo_instances {
    least_conn;
${servers}
    keepalive 32;
  }
  server {
    listen 127.0.0.1:${port};
    include ${ROOT}/docs/nginx/quelvo-proxy.conf;
  }
}
`,
  );
  const child = spawn('nginx', ['-p', dir, '-c', join(dir, 'nginx.conf')], { stdio: ['ignore', 'pipe', 'pipe'] });
  let log = '';
  child.stderr.on('data', (c) => (log += c.toString()));
  const url = `http://127.0.0.1:${port}`;
  for (let i = 0; ; i++) {
    try {
      await fetch(`${url}/api/chat/widget-config?company_id=1`);
      break;
    } catch {
      if (i > 100 || child.exitCode !== null) throw new Error(`nginx did not start: ${log}`);
      await new Promise((r) => setTimeout(r, 100));
    }
  }
  return {
    url,
    stop: () =>
      new Promise((resolve) => {
        if (child.exitCode !== null) return resolve();
        child.once('exit', () => {
          rmSync(dir, { recursive: true, force: true });
          resolve();
        });
        child.kill('SIGQUIT');
      }),
  };
}

/**
 * Two instances on one new PostgreSQL database and Redis, sharing one uploads folder, started at the
 * same time (both asked to seed: the start-up lock lets one do it), and nginx in front.
 */
export async function startCluster() {
  const db = createDatabase();
  const data = mkdtempSync(join(tmpdir(), 'qvo-shared-data-'));
  const args = ['--db', db, '--redis', process.env.QVO_TEST_REDIS, '--data', data];
  const instances = await Promise.all([startService({ args }), startService({ args })]);
  const nginx = await startNginx(instances.map((s) => s.port));
  return {
    instances,
    nginx,
    db,
    stop: async () => {
      await nginx.stop();
      await Promise.all(instances.map((s) => s.stop()));
      rmSync(data, { recursive: true, force: true });
    },
  };
}

/** How many times an instance's access log shows an accepted socket on the path. */
export function socketOpens(instance, pathPart) {
  return instance
    .log()
    .split('\n')
    .filter((line) => line.startsWith('WS ') && line.includes(pathPart) && line.endsWith(' 101')).length;
}
