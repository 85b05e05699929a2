import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushPromises, mount } from '@vue/test-utils';
import type { VueWrapper } from '@vue/test-utils';
import { Fragment, defineComponent, h } from 'vue';
import type { DesktopHost, FoundUpdate, UpdateEvent } from './bridge';
import type { KitLog } from './ui/testing';

/** A desktop host whose updater answers from a script, like the real host's bridge object. */
function scriptedHost(found: FoundUpdate | null) {
  const calls = { relaunch: 0, opened: [] as string[], installs: 0 };
  const listeners = new Map<string, (payload: unknown) => void>();
  const host: DesktopHost & { emit(event: string): void; listeners: typeof listeners } = {
    listeners,
    emit: (event: string) => listeners.get(event)?.(null),
    invoke: async () => null,
    listen: (event: string, handler: (payload: unknown) => void) => {
      listeners.set(event, handler);
      return () => listeners.delete(event);
    },
    openExternal: async (url: string) => {
      calls.opened.push(url);
      return null;
    },
    appVersion: async () => '1.4.96',
    relaunch: async () => {
      calls.relaunch += 1;
      return null;
    },
    updater: {
      check: async () => found,
      downloadAndInstall: async (onEvent: (e: UpdateEvent) => void) => {
        calls.installs += 1;
        onEvent({ event: 'Started', contentLength: 10 });
        onEvent({ event: 'Progress', chunkLength: 10 });
        onEvent({ event: 'Finished' });
        return null;
      },
    },
  };
  return { host, calls };
}

let wrapper: VueWrapper | null = null;
/** What the panel asked and reported through the kit in the current test. */
let kit: KitLog;

// Mounted as on the sign-in pages and in the frames: the panel next to the kit's question and toast hosts.
// The modules are loaded afresh per test (the host is detected at load), the kit's with them.
async function mountSettings(host: DesktopHost | null, userAgent?: string) {
  vi.resetModules();
  if (host) (window as unknown as Record<string, unknown>).__QVO_DESKTOP__ = host;
  if (userAgent) vi.spyOn(navigator, 'userAgent', 'get').mockReturnValue(userAgent);
  const DesktopSettings = (await import('./DesktopSettings.vue')).default;
  const { AskHost, ToastHost } = await import('./ui');
  kit = (await import('./ui/testing')).driveKit({ byHand: true });
  const updates = await import('./updates');
  const page = defineComponent(() => () => h(Fragment, [h(DesktopSettings), h(AskHost), h(ToastHost)]));
  wrapper = mount(page, { attachTo: document.body });
  await flushPromises();
  return updates;
}

const body = () => document.body;
const button = (text: string) =>
  Array.from(body().querySelectorAll('button')).find((b) => b.textContent?.trim() === text) as HTMLButtonElement | undefined;
const openSettings = async () => {
  window.dispatchEvent(new Event('qvo:open-settings'));
  await flushPromises();
};

beforeEach(() => {
  localStorage.clear();
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(() => {
  const host = (window as unknown as Record<string, { listeners?: Map<string, unknown> }>).__QVO_DESKTOP__;
  wrapper?.unmount();
  wrapper = null;
  if (host?.listeners) expect(host.listeners.size).toBe(0); // the listener goes with the component
  document.body.innerHTML = '';
  delete (window as unknown as Record<string, unknown>).__QVO_DESKTOP__;
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

// The first import compiles the component; on a busy machine that alone can take seconds.
describe('DesktopSettings', { timeout: 30_000 }, () => {
  it('is absent outside the desktop host, even on the open-settings event', async () => {
    await mountSettings(null);
    await openSettings();
    expect(body().textContent).not.toContain('客户端设置');
    expect(button(' ⚙'.trim())).toBeUndefined();
  });

  it('opens on the in-page event and closes on Escape and on the mask', async () => {
    const { host } = scriptedHost(null);
    await mountSettings(host);
    const gear = body().querySelector('.qvo-settings-gear') as HTMLButtonElement;
    expect(gear.title).toBe('客户端设置 / 检查更新');
    expect(gear.textContent).toBe(' ⚙');

    await openSettings();
    expect(body().querySelector('[role=dialog]')?.textContent).toContain('当前 v1.4.96');
    expect((body().querySelector('#qvo-settings-address') as HTMLInputElement).value).toBe('http://127.0.0.1:8000');
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
    await flushPromises();
    expect(body().querySelector('[role=dialog]')).toBeNull();

    host.emit('qvo-settings'); // host events are left to the host's own default action off macOS
    await flushPromises();
    expect(body().querySelector('[role=dialog]')).toBeNull();

    gear.click();
    await flushPromises();
    (body().querySelector('.qvo-settings-panel') as HTMLElement).click(); // inside: stays open
    await flushPromises();
    expect(body().querySelector('[role=dialog]')).not.toBeNull();
    (body().querySelector('[data-testid=settings-mask]') as HTMLElement).click();
    await flushPromises();
    expect(body().querySelector('[role=dialog]')).toBeNull();
  });

  it.each([
    { typed: '   ', alert: '服务地址不能为空', stored: 'http://old.test:8000', reloads: 0 },
    { typed: '  http://10.0.0.5:8000  ', alert: null, stored: 'http://10.0.0.5:8000', reloads: 1 },
  ])('saving $typed as the service address', async ({ typed, alert, stored, reloads }) => {
    localStorage.setItem('qvo_desktop_api', 'http://old.test:8000');
    const reload = vi.fn();
    vi.spyOn(window, 'location', 'get').mockReturnValue({ ...window.location, reload } as Location);
    const { host } = scriptedHost(null);
    await mountSettings(host);
    await openSettings();
    const input = body().querySelector('#qvo-settings-address') as HTMLInputElement;
    input.value = typed;
    input.dispatchEvent(new Event('input'));
    button('保存并重载')!.click();
    await flushPromises();
    expect(kit.errors).toEqual(alert ? [alert] : []);
    if (alert) expect(body().querySelector('.qvo-toast-error')?.textContent?.trim()).toBe(alert);
    expect(kit.browserDialogs).toEqual([]);
    expect(localStorage.getItem('qvo_desktop_api')).toBe(stored);
    expect(reload).toHaveBeenCalledTimes(reloads);
  });

  it('check, install, banner "更新已就绪", restart, and closing the banner defers', async () => {
    const { host, calls } = scriptedHost({ version: '1.4.97', notes: '', pub_date: '' });
    await mountSettings(host);
    await openSettings();
    expect(button('检查更新')).toBeDefined();
    button('检查更新')!.click();
    await flushPromises();
    expect(body().querySelector('[data-testid=update-state]')?.textContent).toBe('发现新版本 v1.4.97');
    expect(body().querySelector('.qvo-settings-gear-dot')).not.toBeNull();
    expect(button('稍后')).toBeDefined();
    button('安装 v1.4.97')!.click();
    await flushPromises();
    expect(calls.installs).toBe(1);
    const stateLine = body().querySelector('[data-testid=update-state]')!;
    expect(stateLine.textContent).toBe('v1.4.97 已就绪，重启后生效');
    expect(stateLine.classList.contains('ok')).toBe(true);
    expect(button('立即重启')).toBeDefined();
    expect(body().querySelector('[data-testid=update-banner]')).toBeNull(); // hidden while the panel is open

    body().querySelector<HTMLElement>('.qvo-settings-close')!.click();
    await flushPromises();
    const banner = body().querySelector('[data-testid=update-banner]')!;
    expect(banner.textContent).toContain('更新已就绪');
    button('立即重启')!.click();
    await flushPromises();
    expect(calls.relaunch).toBe(1);

    body().querySelector<HTMLButtonElement>('[aria-label=关闭提示]')!.click();
    await flushPromises();
    expect(body().querySelector('[data-testid=update-banner]')).toBeNull();
    expect(localStorage.getItem('qvo_update_deferred_version')).toBe('1.4.97');
  });

  it('a failed check shows the error line; the banner offers "重试" after a failed install', async () => {
    const { host } = scriptedHost({ version: '1.4.97', notes: '', pub_date: '' });
    host.updater.downloadAndInstall = async () => {
      throw new Error('signature verification failed');
    };
    const updates = await mountSettings(host);
    await updates.updateManager.check(true, true);
    await flushPromises();
    const banner = body().querySelector('[data-testid=update-banner]')!;
    expect(banner.textContent).toContain('更新暂时失败');
    expect(banner.textContent).toContain('自动安装失败，可在设置中重试');
    expect(button('重试')).toBeDefined();
    expect(banner.querySelector('.qvo-update-banner-dot.error')).not.toBeNull();
  });

  it('on a mobile host the main button opens the package address and defers', async () => {
    const { host, calls } = scriptedHost(null);
    const fetchMock = vi.fn(async () => Response.json({ version: '1.5.0', apk_url: 'https://cdn.test/q.apk' }));
    vi.stubGlobal('fetch', fetchMock);
    const updates = await mountSettings(host, 'Mozilla/5.0 (Linux; Android 14)');
    await updates.updateManager.check(true, true);
    await openSettings();
    expect(body().textContent).toContain('发现新版本可一键下载新版 APK，下载完成后按系统提示安装。');
    expect(body().textContent).toContain('启动后自动检查更新，发现新版会提示下载安装。');
    button('下载并安装')!.click();
    await flushPromises();
    // asked in the kit's dialog above the panel; nothing opens before the user agrees
    expect(kit.confirms).toEqual(['发现新版本 v1.5.0，现在下载并安装？']);
    expect(body().querySelector('.qvo-ask .qvo-ask-text')?.textContent).toBe('发现新版本 v1.5.0，现在下载并安装？');
    expect(calls.opened).toEqual([]);
    button('确定')!.click();
    await flushPromises();
    expect(kit.browserDialogs).toEqual([]);
    expect(calls.opened).toEqual(['https://cdn.test/q.apk']);
    expect(body().querySelector('[data-testid=update-state]')?.textContent).toBe('已开始下载，完成后按系统提示安装');
    expect(localStorage.getItem('qvo_update_deferred_version')).toBe('1.5.0');
    expect(calls.installs).toBe(0);
  });
});
