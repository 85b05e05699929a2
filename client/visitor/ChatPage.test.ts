import { flushPromises, mount, type VueWrapper } from '@vue/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { driveKit } from '../core/ui/testing';
import ChatPage from './ChatPage.vue';
import { FakeSocket } from './fakeSocket';

let sockets: FakeSocket[] = [];
let requests: { method: string; path: string; body: unknown }[] = [];
let settings: Record<string, unknown> | ((path: string) => unknown) = {};
let sessionStatus = 200;
let sessionBody: unknown = null;

/** Answers of the service calls the page makes; the real service is exercised end to end. */
function serviceAnswer(path: string): unknown {
  if (path.startsWith('/api/chat/session')) return sessionBody ?? { session_id: 'sess-9', status: 'ai', reused: false, welcome: '欢迎光临' };
  if (path.startsWith('/api/chat/widget-config')) return typeof settings === 'function' ? settings(path) : settings;
  return {};
}

async function open(query = ''): Promise<{ w: VueWrapper; socket: FakeSocket }> {
  window.history.replaceState(null, '', '/chat' + query);
  const w = mount(ChatPage, { attachTo: document.body });
  await flushPromises();
  const socket = sockets[sockets.length - 1];
  socket?.open();
  await flushPromises();
  return { w, socket };
}

beforeEach(() => {
  localStorage.clear();
  localStorage.setItem('qvo_lang', 'zh');
  sockets = [];
  requests = [];
  settings = {};
  sessionStatus = 200;
  sessionBody = null;
  vi.stubGlobal('WebSocket', function (url: string) {
    const s = new FakeSocket(url);
    sockets.push(s);
    return s;
  });
  vi.stubGlobal('fetch', async (url: string, init: RequestInit) => {
    const path = new URL(url, 'http://localhost').pathname + new URL(url, 'http://localhost').search;
    requests.push({ method: init.method || 'GET', path, body: init.body ? JSON.parse(String(init.body)) : undefined });
    const status = path.startsWith('/api/chat/session') ? sessionStatus : 200;
    return new Response(JSON.stringify(serviceAnswer(path)), { status, headers: { 'Content-Type': 'application/json' } });
  });
});
afterEach(() => {
  vi.unstubAllGlobals();
  document.body.innerHTML = '';
});

describe('ChatPage', () => {
  it('opens the visitor socket for the conversation and shows the welcome', async () => {
    const { w, socket } = await open('?company=2');
    expect(socket.sessionId).toMatch(/\/api\/ws\/chat\/sess-9$/);
    expect(requests.map((r) => r.path)).toEqual(
      expect.arrayContaining(['/api/chat/widget-config?company_id=2&lang=zh', '/api/chat/session']),
    );
    expect(w.find('[data-test="messages"]').text()).toContain('欢迎光临');
    w.unmount();
  });

  it('shows message text as text: markup stays inert, web addresses become links', async () => {
    const { w, socket } = await open();
    socket.push({
      type: 'message',
      sender: 'agent',
      content: '<img src=x onerror="window.__pwned=1">看 https://a.example/p?q=1<b>粗</b> 与 javascript:alert(1)',
    });
    socket.push({ type: 'message', sender: 'agent', content: '文件', media_type: 'link', media_url: 'javascript:alert(1)' });
    await flushPromises();
    const list = w.find('[data-test="messages"]');
    expect(list.findAll('img')).toHaveLength(0);
    expect(list.findAll('b')).toHaveLength(0);
    const links = list.findAll('a');
    expect(links.map((a) => a.attributes('href'))).toEqual(['https://a.example/p?q=1']);
    expect(list.text()).toContain('<img src=x onerror="window.__pwned=1">看');
    w.unmount();
  });

  it('with phone_verify=0, 转人工 asks for the phone first and binding sends the transfer by itself', async () => {
    const { w, socket } = await open('?phone_verify=0');
    expect(w.find('[data-test="phone-bar"]').exists()).toBe(false);
    await w.find('[data-test="transfer"]').trigger('click');
    expect(w.find('[data-test="phone-bar"]').text()).toContain('绑定手机号后为您转接人工客服');
    expect(socket.types()).toEqual([]);
    await w.find('[data-test="phone"]').setValue('13812345678');
    await w.find('[data-test="get-code"]').trigger('click');
    await flushPromises();
    await w.find('[data-test="code"]').setValue('123456');
    await w.find('[data-test="bind"]').trigger('click');
    await flushPromises();
    expect(socket.types()).toEqual(['transfer']);
    expect(requests.filter((r) => r.path.startsWith('/api/sms')).map((r) => [r.path, r.body])).toEqual([
      ['/api/sms/verify-code', { session_id: 'sess-9', mobile: '13812345678' }],
      ['/api/sms/verify-code/check', { session_id: 'sess-9', mobile: '13812345678', code: '123456' }],
    ]);
    expect(w.find('[data-test="phone-bar"]').exists()).toBe(false);
    w.unmount();
  });

  it('the permanent phone bar shows a bound number masked', async () => {
    localStorage.setItem('customer_phone', '13812345678');
    const { w } = await open();
    expect(w.find('[data-test="bound-number"]').text()).toBe('138****5678');
    w.unmount();
  });

  it('ends with confirmation, rates only with a star, and restarts', async () => {
    const dialogs = driveKit();
    const { w, socket } = await open();
    await w.find('[data-test="end"]').trigger('click');
    expect(w.find('[data-test="end-confirm"]').text()).toContain('确认结束本次会话？');
    expect(socket.types()).toEqual([]);
    await w.find('[data-test="end-confirm"] .qv-link').trigger('click'); // cancelled: nothing sent
    expect(w.find('[data-test="end-confirm"]').exists()).toBe(false);
    expect(socket.types()).toEqual([]);
    await w.find('[data-test="end"]').trigger('click');
    await w.find('[data-test="end-ok"]').trigger('click');
    expect(dialogs.browserDialogs).toEqual([]);
    expect(socket.types()).toEqual(['end']);
    socket.push({ type: 'session_closed' });
    await new Promise((r) => setTimeout(r, 450));
    await flushPromises();
    expect(w.find('[data-test="composer"]').attributes('disabled')).toBeDefined();
    expect(w.find('[data-test="status"]').text()).toBe('会话已结束');
    expect(w.find('[data-test="rate-hint"]').exists()).toBe(false);
    await w.find('[data-test="submit-rate"]').trigger('click');
    expect(socket.types()).toEqual(['end']);
    expect(w.find('[data-test="rate-hint"]').text()).toBe('请先点击星星选择评分');
    await w.find('[data-star="4"]').trigger('click');
    await w.find('[data-test="submit-rate"]').trigger('click');
    expect(socket.sent[socket.sent.length - 1]?.frame).toEqual({ type: 'rate', star: 4, note: '' });
    expect(w.find('[data-test="rating"]').exists()).toBe(false);
    socket.push({ type: 'rate_ok', star: 4 });
    await flushPromises();
    expect(w.find('[data-test="messages"]').text()).toContain('感谢您的评价！');
    await w.find('[data-test="restart"]').trigger('click');
    await flushPromises();
    expect(localStorage.getItem('qvo_session_id_c1')).toBe('sess-9');
    expect(requests.filter((r) => r.path === '/api/chat/session').map((r) => (r.body as { session_id: string }).session_id)).toEqual([
      '',
      '',
    ]);
    w.unmount();
  });

  it('an unknown tenant is a final error: no reconnect bar, no green status, nothing to type into', async () => {
    sessionStatus = 404;
    sessionBody = { detail: '企业不存在' };
    const { w } = await open('?company=999');
    await new Promise((r) => setTimeout(r, 1200));
    await flushPromises();
    expect(w.find('[data-test="fatal"]').text()).toBe('企业不存在');
    expect(w.find('[data-test="status"]').text()).toBe('企业不存在');
    expect(w.find('[data-test="status"] i').classes()).toContain('failed');
    expect(w.find('[data-test="reconnect-bar"]').exists()).toBe(false);
    expect(w.find('[data-test="composer"]').attributes('disabled')).toBeDefined();
    expect(requests.filter((r) => r.path === '/api/chat/session')).toHaveLength(1);
    expect(sockets).toHaveLength(0);
    w.unmount();
  });

  it('switching to Chinese and back keeps the welcome line and takes the title of the new language', async () => {
    settings = (path: string) => ({ title: path.includes('lang=en') ? 'Shop Help' : '商城客服' });
    sessionBody = { session_id: 'sess-9', status: 'ai', reused: true, welcome: '欢迎光临' };
    const { w } = await open();
    expect(w.find('[data-test="title"]').text()).toBe('商城客服');
    expect(w.find('[data-test="messages"]').text()).toContain('欢迎光临'); // a reload of a resumed conversation
    sessionBody = { session_id: 'sess-9', status: 'ai', reused: true, welcome: 'Welcome' };
    await w.find('[data-test="lang"]').trigger('click');
    await flushPromises();
    expect(w.find('[data-test="title"]').text()).toBe('Shop Help');
    expect(w.find('[data-test="messages"]').text()).toContain('Welcome');
    sessionBody = { session_id: 'sess-9', status: 'ai', reused: true, welcome: '欢迎光临' };
    await w.find('[data-test="lang"]').trigger('click');
    await flushPromises();
    expect(w.find('[data-test="title"]').text()).toBe('商城客服');
    expect(w.find('[data-test="messages"]').text()).toContain('欢迎光临');
    w.unmount();
  });

  it('a file over 50 MB is refused in the page\'s own notice, not a browser dialog', async () => {
    const dialogs = driveKit();
    const { w } = await open();
    const big = new File(['x'], 'big.zip');
    Object.defineProperty(big, 'size', { value: 50 * 1024 * 1024 + 1 });
    const input = w.find('[data-test="file"]');
    Object.defineProperty(input.element, 'files', { value: [big], configurable: true });
    await input.trigger('change');
    expect(w.find('[data-test="notice"]').text()).toBe('文件不能超过 50MB');
    expect(dialogs.browserDialogs).toEqual([]);
    expect(requests.some((r) => r.path.includes('upload'))).toBe(false);
    w.unmount();
  });

  it('switches language and drops the transparency mark when left', async () => {
    const { w } = await open('?transparent=1');
    expect(document.documentElement.classList.contains('qvo-transparent')).toBe(true);
    await w.find('[data-test="lang"]').trigger('click');
    await flushPromises();
    expect(localStorage.getItem('qvo_lang')).toBe('en');
    expect(w.find('[data-test="title"]').text()).toBe('Quelvo AI Service');
    expect(w.find('[data-test="send"]').text()).toBe('Send');
    w.unmount();
    expect(document.documentElement.classList.contains('qvo-transparent')).toBe(false);
  });
});
