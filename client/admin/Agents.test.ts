import { afterEach, describe, expect, it, vi } from 'vitest';
import { flushPromises, mount } from '@vue/test-utils';
import Agents from './Agents.vue';
import { driveKit } from '../core/ui/testing';
import { AskHost, toasts } from '../core/ui';
import type { Agent } from './api';

/** The agents service behind fetch: a list, creation and toggling, as the real one answers them. */
function fakeService() {
  const agents: Partial<Agent>[] = [
    { id: 1, username: 'agent1', nickname: '小王', mobile: '13800000001', active: true, avatar: '' },
    { id: 2, username: 'agent2', nickname: '小李', mobile: '13800000002', active: false, avatar: '' },
  ];
  const created: unknown[] = [];
  const resets: { path: string; body: unknown }[] = [];
  vi.stubGlobal('fetch', async (url: string, init: RequestInit) => {
    const path = new URL(url, 'http://page.test').pathname;
    if (path === '/api/admin/agents' && init.method === 'POST') {
      const body = JSON.parse(String(init.body));
      created.push(body);
      agents.push({ id: 3, ...body, active: true });
      return new Response('{"ok":true}');
    }
    if (path.endsWith('/reset-password')) {
      resets.push({ path, body: JSON.parse(String(init.body)) });
      return new Response('{"ok":true}');
    }
    if (path === '/api/admin/agents') return new Response(JSON.stringify({ agents, max_agents: 5 }));
    return new Response('{}');
  });
  return { created, resets };
}

afterEach(() => {
  vi.unstubAllGlobals();
  document.body.innerHTML = '';
});

describe('agents page', () => {
  it('the add form says nothing on opening, shows a field error once the field was left, and a toast after creating', async () => {
    driveKit();
    const svc = fakeService();
    const w = mount(Agents, { attachTo: document.body, global: { stubs: { 'router-link': true } } });
    await flushPromises();
    await w.findAll('button').find((b) => b.text() === '添加座席')!.trigger('click');
    const error = () => w.find('.qvo-error').text();
    expect(error()).toBe('');
    const user = w.find('input[placeholder="账号（登录名，全平台唯一）"]');
    await user.setValue('a');
    expect(error()).toBe(''); // still typing
    await user.trigger('blur');
    expect(error()).toBe('账号至少 2 个字符');
    await user.setValue('agent9');
    await w.find('input[placeholder="初始密码（至少 6 位）"]').setValue('secret9');
    // the next failing rule is about a field not touched yet: nothing until it is left or the form submitted
    expect(error()).toBe('');
    await w.find('input[placeholder="初始密码（至少 6 位）"]').trigger('keydown', { key: 'Enter' });
    expect(error()).toBe('请填写正确的 11 位手机号（必填）');
    await w.find('input[placeholder="手机号（必填，全平台唯一）"]').setValue('13900000009');
    await w.find('input[placeholder="昵称（客户看到的客服名）"]').setValue('小赵');
    await w.findAll('button').find((b) => b.text() === '创建')!.trigger('click');
    await flushPromises();
    expect(svc.created).toHaveLength(1);
    expect(toasts().value.map((t) => [t.text, t.kind])).toContainEqual(['座席「小赵」已创建', 'success']);
    w.unmount();
  });

  it('the "启用" column shows the state apart from the action', async () => {
    driveKit();
    fakeService();
    const w = mount(Agents, { global: { stubs: { 'router-link': true } } });
    await flushPromises();
    const cells = w.findAll('tbody tr').map((tr) => tr.findAll('td')[8]);
    expect(cells.map((c) => [c.find('.state').text(), c.find('button').text()])).toEqual([
      ['已启用', '停用'],
      ['已停用', '启用'],
    ]);
  });

  it('"重置密码" asks for the new password in the kit dialog, offering one, and reports in a toast', async () => {
    const kit = driveKit({ byHand: true });
    const svc = fakeService();
    const host = mount(AskHost, { attachTo: document.body });
    const w = mount(Agents, { attachTo: document.body, global: { stubs: { 'router-link': true } } });
    await flushPromises();
    const reset = () => w.findAll('tbody tr')[0].findAll('button').find((b) => b.text() === '重置密码')!;

    await reset().trigger('click');
    await flushPromises();
    const asked = host.find('[role="dialog"]');
    expect(asked.attributes('aria-label')).toMatch(/^为座席 小王 设置新密码（默认 \S{6,}）：$/);
    const input = host.find('textarea');
    expect((input.element as HTMLTextAreaElement).value).toBe(kit.prompts[0].initial);
    await host.findAll('button').find((b) => b.text() === '取消')!.trigger('click');
    await flushPromises();
    expect(svc.resets).toEqual([]);

    await reset().trigger('click');
    await flushPromises();
    await host.find('textarea').setValue('newpass88');
    await host.findAll('button').find((b) => b.text() === '确定')!.trigger('click');
    await flushPromises();
    expect(svc.resets).toEqual([{ path: '/api/admin/agents/1/reset-password', body: { password: 'newpass88' } }]);
    expect(kit.toasts).toEqual(['密码已重置']);
    expect(host.find('[role="dialog"]').exists()).toBe(false);
    expect(kit.browserDialogs).toEqual([]);
    w.unmount();
    host.unmount();
  });
});
