import { afterEach, describe, expect, it, vi } from 'vitest';
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils';
import Settings from './Settings.vue';
import { toasts } from '../core/ui';

type Answer = { status?: number; body: unknown };

/** The settings calls behind fetch: every request logged, any call made to fail on demand. */
function fakeService(settings: Record<string, unknown>) {
  const log: { method: string; path: string; body: unknown }[] = [];
  const failures: Record<string, Answer> = {};
  const answers: Record<string, Answer> = {
    'GET /api/admin/settings': { body: settings },
    'PUT /api/admin/settings': { body: { ok: true } },
    'GET /api/admin/sensitive': { body: { items: [{ id: 3, word: '违禁词', action: 'block' }] } },
    'GET /api/admin/llm/config': { body: { configured: false, base_url: '', model: '', platform_default: { configured: true, base_url: 'https://llm.test/v1', model: 'qwen-plus' } } },
    'GET /api/admin/oss/config': { body: { configured: true, backend: 'oss', source: 'tenant', has_secret: true, secret_hint: '••••wxyz', access_key_id: 'AK1', bucket: 'b-1', endpoint: 'oss.test' } },
    'PUT /api/admin/oss/config': { body: {} },
    'POST /api/admin/oss/test': { body: { ok: false, message: '写入失败：HTTP 403 SignatureDoesNotMatch' } },
    'GET /api/admin/vector/config': { body: { configured: false, backend: 'database', dimension: 256, endpoint: '', collection: '' } },
  };
  vi.stubGlobal('fetch', async (url: string, init: RequestInit) => {
    const u = new URL(url, 'http://page.test');
    const method = init.method ?? 'GET';
    const body = typeof init.body === 'string' ? JSON.parse(init.body) : init.body;
    log.push({ method, path: u.pathname, body });
    const key = `${method} ${u.pathname}`;
    const a = failures[key] ?? answers[key] ?? { status: 404, body: { detail: 'not found' } };
    return new Response(JSON.stringify(a.body), { status: a.status ?? 200 });
  });
  return { log, failures };
}

let wrapper: VueWrapper | null = null;
afterEach(() => {
  wrapper?.unmount();
  wrapper = null;
  toasts().value = [];
  vi.unstubAllGlobals();
});

async function open() {
  wrapper = mount(Settings, { attachTo: document.body });
  await flushPromises();
  return wrapper;
}

describe('系统设置 page', () => {
  it('loads in order, fills the form from the answer and saves the whole list', async () => {
    const svc = fakeService({ welcome_zh: '欢迎光临', widget_position: 'left', kb_miss_handoff: false, company_id: 5 });
    const w = await open();
    expect(svc.log.map((l) => `${l.method} ${l.path}`)).toEqual([
      'GET /api/admin/settings',
      'GET /api/admin/sensitive',
      'GET /api/admin/llm/config',
      'GET /api/admin/oss/config',
      'GET /api/admin/vector/config',
    ]);
    expect((w.find('[data-testid="welcome"]').element as HTMLTextAreaElement).value).toBe('欢迎光临');
    expect(w.find('[data-testid="embed-code"]').text()).toContain('/chat?company=5');
    expect(w.find('[data-testid="oss-section"]').text()).toContain('已配置自有 OSS');
    expect(w.find('[data-testid="sensitive-section"]').text()).toContain('违禁词');

    // The AI section's language switch changes only its own texts.
    await w.find('[data-testid="ai-lang"] button:last-child').trigger('click');
    expect(w.find('[data-testid="ai-section"]').text()).toContain('AI Auto-Reply');
    expect(w.find('[data-testid="widget-section"]').text()).toContain('客服窗口设置');
    await w.find('[data-testid="welcome"]').setValue('Hi there');

    await w.find('[data-testid="save-all"]').trigger('click');
    await flushPromises();
    const put = svc.log.find((l) => l.method === 'PUT' && l.path === '/api/admin/settings');
    const pairs = Object.fromEntries((put!.body as { key: string; value: string }[]).map((p) => [p.key, p.value]));
    expect(pairs.welcome_zh).toBe('欢迎光临');
    expect(pairs.welcome_en).toBe('Hi there');
    expect(pairs.widget_position).toBe('bottom-left');
    expect(pairs.kb_miss_handoff).toBe('0');
    expect(toasts().value.map((t) => t.text)).toContain('已保存');
  });

  it('stops loading and refuses to save defaults when the settings cannot be read', async () => {
    const svc = fakeService({});
    svc.failures['GET /api/admin/settings'] = { status: 500, body: { detail: '服务器内部错误' } };
    const w = await open();
    expect(svc.log.map((l) => l.path)).toEqual(['/api/admin/settings']);
    expect(w.find('[data-testid="settings-load-error"]').text()).toContain('服务器内部错误');
    expect(w.find('[data-testid="save-all"]').attributes('disabled')).toBeDefined();
  });

  it('keeps storage secrets write-only and shows what a connection test found', async () => {
    const svc = fakeService({});
    const w = await open();
    const secret = w.find('[data-testid="oss-secret"]');
    expect((secret.element as HTMLInputElement).value).toBe('');
    expect(secret.attributes('placeholder')).toBe('已配置，留空 = 保留原值');
    await w.find('[data-testid="oss-test"]').trigger('click');
    await flushPromises();
    expect(w.find('[data-testid="oss-test-outcome"]').text()).toBe('写入失败：HTTP 403 SignatureDoesNotMatch');

    await w.find('[data-testid="oss-section"] .qvo-btn-primary').trigger('click');
    await flushPromises();
    const put = svc.log.find((l) => l.method === 'PUT' && l.path === '/api/admin/oss/config');
    expect(put!.body).toEqual({ access_key_id: 'AK1', access_key_secret: '', bucket: 'b-1', endpoint: 'oss.test' });
  });

  it('refuses a launcher icon of the wrong type or over 2 MB without a request', async () => {
    const svc = fakeService({});
    const w = await open();
    const input = w.find('[data-testid="icon-file"]');
    const pick = async (file: File) => {
      Object.defineProperty(input.element, 'files', { value: [file], configurable: true });
      await input.trigger('change');
      await flushPromises();
    };
    await pick(new File([new Uint8Array(3 * 1024 * 1024)], 'big.png', { type: 'image/png' }));
    expect(w.find('[data-testid="icon-tip"]').text()).toBe('图片不能超过 2MB');
    await pick(new File(['<svg/>'], 'a.svg', { type: 'image/svg+xml' }));
    expect(w.find('[data-testid="icon-tip"]').text()).toBe('仅支持 PNG / JPG / GIF / WEBP 图片');
    expect(svc.log.some((l) => l.path === '/api/admin/widget/icon')).toBe(false);
  });
});
