import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { DesktopHost, FoundUpdate, UpdateEvent } from '../bridge';
import { createUpdateManager, DEFERRED_VERSION_KEY } from './manager';
import type { UpdateEnvironment, UpdateManager } from './manager';
import { compareVersions } from './version';
import { isUpdateOffered } from './index';

/** A host that answers like the desktop host's updater, scripted per test. */
class ScriptedHost implements DesktopHost {
  checks: Array<() => Promise<FoundUpdate | null>> = [];
  checkCalls = 0;
  installs = 0;
  relaunches = 0;
  download: (onEvent: (e: UpdateEvent) => void) => Promise<unknown> = async () => null;
  version = '1.4.96';
  opened: string[] = [];
  invoke = async (): Promise<unknown> => null;
  listen = (): (() => void) => () => {};
  openExternal = async (url: string): Promise<unknown> => {
    this.opened.push(url);
    return null;
  };
  appVersion = async (): Promise<string> => this.version;
  relaunch = async (): Promise<unknown> => {
    this.relaunches += 1;
    return null;
  };
  updater = {
    check: (): Promise<FoundUpdate | null> => {
      this.checkCalls += 1;
      const next = this.checks.shift();
      return next ? next() : Promise.resolve(null);
    },
    downloadAndInstall: (onEvent: (e: UpdateEvent) => void): Promise<unknown> => {
      this.installs += 1;
      return this.download(onEvent);
    },
  };
}

const found = (version: string): (() => Promise<FoundUpdate>) => () =>
  Promise.resolve({ version, notes: 'notes', pub_date: '2026-12-01' });
const failing = (): (() => Promise<never>) => () => Promise.reject(new Error('offline'));

function memoryStorage(initial: Record<string, string> = {}): Pick<Storage, 'getItem' | 'setItem'> & { data: Record<string, string> } {
  const data = { ...initial };
  return { data, getItem: (k) => (k in data ? data[k] : null), setItem: (k, v) => void (data[k] = String(v)) };
}

function setup(options: Omit<Partial<UpdateEnvironment>, 'host'> & { host?: ScriptedHost | null } = {}) {
  const { host: given, ...over } = options;
  const host = given === undefined ? new ScriptedHost() : given;
  const storage = memoryStorage();
  const events = new EventTarget();
  const env: UpdateEnvironment = {
    host: () => host,
    isMobileHost: () => false,
    serviceAddress: () => 'http://svc.test',
    homeUrl: () => 'https://www.quelvo.com/',
    storage: () => storage,
    fetch: vi.fn(async () => new Response('{}')) as unknown as typeof fetch,
    isOnline: () => true,
    isHidden: () => false,
    target: events as unknown as Window,
    ...over,
  };
  return { manager: createUpdateManager(env), host: host as ScriptedHost, storage, events, env };
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('version comparison', () => {
  it.each([
    ['1.10.0', '1.9.9', 1],
    ['1.4', '1.4.0', 0],
    ['1.4.a', '1.4.0', 0],
    ['1.4.98', '1.4.97', 1],
    ['1.4.96', '1.4.97', -1],
    ['2.0.0.9', '2.0.0', 0],
    ['', '0.0.0', 0],
  ])('%s vs %s → %i', (a, b, expected) => {
    expect(Math.sign(compareVersions(a, b))).toBe(expected);
  });
});

describe('automatic check', () => {
  it.each([
    { name: 'deferred version is not downloaded', stored: '1.4.97', offered: '1.4.97', phase: 'deferred', installs: 0,
      message: 'v1.4.97 已暂缓，可在设置中重新安装' },
    { name: 'newer than the deferred one installs in the background', stored: '1.4.97', offered: '1.4.98', phase: 'ready',
      installs: 1, message: 'v1.4.98 已就绪，重启后生效' },
  ])('$name', async ({ stored, offered, phase, installs, message }) => {
    const { manager, host, storage } = setup();
    storage.data[DEFERRED_VERSION_KEY] = stored;
    host.checks.push(found(offered));
    manager.startScheduler();
    await vi.advanceTimersByTimeAsync(2_999);
    expect(host.checkCalls).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(manager.state.phase).toBe(phase);
    expect(manager.state.message).toBe(message);
    expect(host.installs).toBe(installs);
  });

  it('a check from the panel offers a postponed version again', async () => {
    const { manager, host, storage } = setup();
    storage.data[DEFERRED_VERSION_KEY] = '1.4.97';
    host.checks.push(found('1.4.97'));
    await manager.check(false, false);
    expect(manager.state.phase).toBe('found');
    expect(isUpdateOffered(manager.state)).toBe(true);
    expect(host.installs).toBe(0);
  });

  it('three failing checks retry after 60 s and 300 s only; a later success resets the index', async () => {
    const { manager, host } = setup();
    host.checks.push(failing(), failing(), failing());
    manager.startScheduler();
    await vi.advanceTimersByTimeAsync(3_000);
    expect(host.checkCalls).toBe(1);
    expect(manager.state).toMatchObject({ phase: 'failed', message: '检查更新失败，将自动重试' });
    await vi.advanceTimersByTimeAsync(59_999);
    expect(host.checkCalls).toBe(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(host.checkCalls).toBe(2);
    await vi.advanceTimersByTimeAsync(300_000);
    expect(host.checkCalls).toBe(3);
    await vi.advanceTimersByTimeAsync(3_600_000); // nothing more until the periodic check
    expect(host.checkCalls).toBe(3);

    host.checks.push(failing(), () => Promise.resolve(null), failing());
    await manager.check(true, true); // fails: index is exhausted, no retry
    await vi.advanceTimersByTimeAsync(400_000);
    expect(host.checkCalls).toBe(4);
    await manager.check(true, true); // succeeds: index back to 0
    expect(manager.state.phase).toBe('up-to-date');
    await manager.check(true, true); // fails: retries again after 60 s
    await vi.advanceTimersByTimeAsync(60_000);
    expect(host.checkCalls).toBe(7);
  });

  it('checks every 6 hours only when online and visible, and on the online event', async () => {
    let online = true;
    let hidden = true;
    const { manager, host, events } = setup({ isOnline: () => online, isHidden: () => hidden });
    manager.startScheduler();
    manager.startScheduler(); // once per page load
    await vi.advanceTimersByTimeAsync(3_000);
    expect(host.checkCalls).toBe(1);
    await vi.advanceTimersByTimeAsync(21_600_000);
    expect(host.checkCalls).toBe(1); // hidden
    hidden = false;
    online = false;
    await vi.advanceTimersByTimeAsync(21_600_000);
    expect(host.checkCalls).toBe(1); // offline
    online = true;
    await vi.advanceTimersByTimeAsync(21_600_000);
    expect(host.checkCalls).toBe(2);
    events.dispatchEvent(new Event('online'));
    await vi.advanceTimersByTimeAsync(0);
    expect(host.checkCalls).toBe(3);
  });

  it('a check does nothing while another is in flight', async () => {
    const { manager, host } = setup();
    let answer!: (u: FoundUpdate | null) => void;
    host.checks.push(() => new Promise((resolve) => (answer = resolve)));
    const first = manager.check(false, false);
    await manager.check(false, false);
    expect(host.checkCalls).toBe(1);
    answer(null);
    await first;
    expect(manager.state).toMatchObject({ phase: 'up-to-date', message: '当前已是最新版本' });
  });

  it('does nothing outside the desktop host', async () => {
    const { manager } = setup({ host: null });
    manager.startScheduler();
    await manager.check(false, false);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(manager.state.phase).toBe('idle');
  });
});

describe('background install progress', () => {
  async function downloadWith(events: UpdateEvent[], observe: (m: UpdateManager) => void) {
    const { manager, host } = setup();
    host.checks.push(found('1.4.97'));
    host.download = async (onEvent) => {
      for (const e of events) {
        onEvent(e);
        observe(manager);
        await Promise.resolve();
      }
      return null;
    };
    await manager.check(true, true);
    return manager;
  }

  it.each([
    { name: 'unknown total', started: { event: 'Started' } as UpdateEvent },
    { name: 'zero total', started: { event: 'Started', contentLength: 0 } as UpdateEvent },
  ])('$name shows no percentage until ready', async ({ started }) => {
    const seen: Array<[number | null, string]> = [];
    const manager = await downloadWith(
      [started, { event: 'Progress', chunkLength: 500 }, { event: 'Progress', chunkLength: 500 }, { event: 'Finished' }],
      (m) => seen.push([m.state.progress, m.state.message]),
    );
    expect(seen.every(([p, msg]) => p === null && msg === '正在后台下载更新…')).toBe(true);
    expect(manager.state).toMatchObject({ phase: 'ready', progress: 100 });
  });

  it('progress is capped at 99 before ready', async () => {
    const seen: Array<[string, number | null, string]> = [];
    const manager = await downloadWith(
      [
        { event: 'Started', contentLength: 1000 },
        { event: 'Progress', chunkLength: 333 },
        { event: 'Progress', chunkLength: 662 },
        { event: 'Progress', chunkLength: 5 },
        { event: 'Finished' },
      ],
      (m) => seen.push([m.state.phase, m.state.progress, m.state.message]),
    );
    expect(seen.map(([, p]) => p)).toEqual([0, 33, 99, 99, 99]);
    expect(seen[1][2]).toBe('正在后台下载更新 33%');
    expect(seen.every(([phase]) => phase === 'downloading')).toBe(true);
    expect(manager.state).toMatchObject({ phase: 'ready', progress: 100, message: 'v1.4.97 已就绪，重启后生效' });
  });

  it('a failed install keeps the update pending for a retry', async () => {
    const { manager, host } = setup();
    host.checks.push(found('1.4.97'));
    host.download = async () => {
      throw new Error('signature');
    };
    await manager.check(true, true);
    expect(manager.state).toMatchObject({ phase: 'failed', message: '自动安装失败，可在设置中重试' });
    expect(isUpdateOffered(manager.state)).toBe(true);
    host.download = async () => null;
    await manager.installInBackground();
    expect(manager.state.phase).toBe('ready');
    expect(host.installs).toBe(2);
    await manager.restart();
    expect(host.relaunches).toBe(1);
  });
});

describe('defer', () => {
  it('stores the version, forgets the pending update and tolerates storage failures', async () => {
    const { manager, host, storage } = setup();
    host.checks.push(found('1.4.97'));
    await manager.check(false, false);
    manager.defer();
    expect(storage.data[DEFERRED_VERSION_KEY]).toBe('1.4.97');
    expect(manager.state).toMatchObject({ phase: 'deferred', progress: null, message: 'v1.4.97 已暂缓，下次启动不再自动安装' });
    await manager.installInBackground();
    expect(host.installs).toBe(0);

    const broken = setup({
      storage: () => ({
        getItem: () => {
          throw new Error('denied');
        },
        setItem: () => {
          throw new Error('denied');
        },
      }),
    });
    broken.host.checks.push(found('1.4.97'), found('1.4.97'));
    await broken.manager.check(true, false); // reading fails → counts as empty
    expect(broken.manager.state.phase).toBe('found');
    expect(() => broken.manager.defer()).not.toThrow();
    expect(broken.manager.state.phase).toBe('deferred');
  });
});

describe('mobile version record', () => {
  function mobile(response: Response | Error, version = '1.4.96') {
    const fetchMock = vi.fn(async () => {
      if (response instanceof Error) throw response;
      return response;
    });
    const ctx = setup({ isMobileHost: () => true, fetch: fetchMock as unknown as typeof fetch });
    ctx.host.version = version;
    return { ...ctx, fetchMock };
  }

  it('offers a newer record with its addresses and never asks the desktop updater', async () => {
    const { manager, host, fetchMock } = mobile(
      Response.json({ version: '1.5.0', notes: 'n', apk_url: 'https://cdn.test/a.apk', download_page: '' }),
    );
    await manager.check(true, true);
    expect(fetchMock).toHaveBeenCalledWith('http://svc.test/api/app/version?platform=android', expect.objectContaining({ cache: 'no-store' }));
    const init = (fetchMock.mock.calls[0] as unknown[])[1] as RequestInit;
    expect(init.headers).toBeUndefined(); // no Authorization
    expect(manager.state).toMatchObject({
      phase: 'found', version: '1.5.0', apkUrl: 'https://cdn.test/a.apk', pageUrl: 'https://www.quelvo.com/download.html',
      message: '发现新版本 v1.5.0',
    });
    expect(host.checkCalls).toBe(0);
    expect(host.installs).toBe(0);
  });

  it.each([
    { name: 'same version', response: () => Response.json({ version: '1.4.96' }), phase: 'up-to-date' },
    { name: 'empty version', response: () => Response.json({ version: '' }), phase: 'up-to-date' },
    { name: 'http error', response: () => new Response('x', { status: 503 }), phase: 'failed' },
  ])('$name → $phase', async ({ response, phase }) => {
    const { manager } = mobile(response());
    await manager.check(true, true);
    expect(manager.state.phase).toBe(phase);
    if (phase === 'failed') expect(console.warn).toHaveBeenCalledWith('[desktop] auto update check failed:', new Error('version api http 503'));
  });
});
