// Both sign-in pages check for empty fields themselves: the service's raw "缺少字段：username" never shows.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { flushPromises, mount } from '@vue/test-utils';
import { createMemoryHistory, createRouter } from 'vue-router';
import { defineComponent, type Component } from 'vue';
import AgentLogin from './AgentLogin.vue';
import AdminLogin from '../admin/AdminLogin.vue';

afterEach(() => vi.unstubAllGlobals());

async function mountPage(page: Component, path: string) {
  const router = createRouter({
    history: createMemoryHistory(),
    routes: [
      { path, component: page },
      { path: '/:rest(.*)*', component: defineComponent({ template: '<div />' }) },
    ],
  });
  await router.push(path);
  return mount(page, { global: { plugins: [router] } });
}

describe('sign-in pages', () => {
  it.each([
    ['agent', AgentLogin, '/agent/login', '账号 / 手机号', '', '', '请输入账号'],
    ['agent', AgentLogin, '/agent/login', '账号 / 手机号', '  ', 'secret', '请输入账号'],
    ['agent', AgentLogin, '/agent/login', '账号 / 手机号', 'agent1', '', '请输入密码'],
    ['admin', AdminLogin, '/admin/login', '管理员账号', '', '', '请输入账号'],
    ['admin', AdminLogin, '/admin/login', '管理员账号', 'admin', '', '请输入密码'],
  ] as const)('%s page with %j / %j says what is missing without calling the service', async (_who, page, path, userHolder, user, pass, message) => {
    const fetch = vi.fn(async () => new Response('{"detail":"缺少字段：username"}', { status: 400 }));
    vi.stubGlobal('fetch', fetch);
    const w = await mountPage(page, path);
    await w.find(`input[placeholder="${userHolder}"]`).setValue(user);
    await w.find('input[type="password"]').setValue(pass);
    await w.find('form').trigger('submit');
    await flushPromises();
    expect(w.find('[role="alert"]').text()).toBe(message);
    expect(fetch).not.toHaveBeenCalled();
  });
});
