import { afterEach, describe, expect, it, vi } from 'vitest';
import { flushPromises, mount } from '@vue/test-utils';
import Tenants from './Tenants.vue';
import ChannelAgent from './ChannelAgent.vue';
import ChannelReview from './ChannelReview.vue';
import { driveKit } from '../core/ui/testing';

type Handler = (body: unknown) => unknown;

/** The platform service behind fetch: answers by "METHOD path" and records every call with its body. */
function fakeService(routes: Record<string, Handler>) {
  const calls: { key: string; body: unknown }[] = [];
  vi.stubGlobal('fetch', async (url: string, init: RequestInit = {}) => {
    const path = new URL(url, 'http://page.test').pathname.replace(/^\/api/, '');
    const key = `${init.method ?? 'GET'} ${path}`;
    const body = init.body ? JSON.parse(String(init.body)) : undefined;
    calls.push({ key, body });
    const route = routes[key];
    if (!route) return new Response('{"detail":"接口不存在"}', { status: 404 });
    const answer = route(body);
    return answer instanceof Response ? answer : new Response(JSON.stringify(answer ?? { ok: true }));
  });
  return calls;
}

const button = (w: ReturnType<typeof mount>, text: string) => w.findAll('button').find((b) => b.text() === text)!;

afterEach(() => {
  vi.unstubAllGlobals();
  document.body.innerHTML = '';
});

const tenant = {
  id: 7,
  name: '七号企业',
  plan: 'pro',
  max_agents: 10,
  max_channels: 3,
  status: 'enabled',
  expire_at: '',
  contact_name: '',
  contact_phone: '13800000007',
  remark: '',
  session_count: 4,
  is_channel: false,
  pay_settings_visible: true,
};

describe('tenants page', () => {
  it('an edit sends neither plan, quotas nor administrator fields, and a withdrawn current plan stays choosable', async () => {
    driveKit();
    const calls = fakeService({
      'GET /saas/companies': () => ({ items: [tenant] }),
      'GET /plans': () => ({
        items: [
          { code: 'pro', name: '专业版', active: false, max_agents: 10, max_channels: 3, price_monthly: 100, price_yearly: 1000 },
          { code: 'old', name: '旧版', active: false },
          { code: 'free', name: '体验版', active: true },
        ],
      }),
      'PUT /saas/companies/7': () => ({ ok: true }),
    });
    const w = mount(Tenants, { attachTo: document.body });
    await flushPromises();
    expect(w.text()).toContain('永久');
    await button(w, '编辑').trigger('click');
    expect(w.text()).toContain('当前套餐：专业版（坐席 10 · 渠道 3）');
    await button(w, '保存').trigger('click');
    await flushPromises();
    const put = calls.find((c) => c.key === 'PUT /saas/companies/7')!.body as Record<string, unknown>;
    for (const key of ['plan', 'max_agents', 'max_channels', 'admin_username', 'admin_password']) expect(put).not.toHaveProperty(key);
    expect(put.expire_at).toBeNull();

    await button(w, '开通/升级套餐').trigger('click');
    const options = w.findAll('option').map((o) => o.text());
    expect(options.some((o) => o.startsWith('专业版（停售）'))).toBe(true);
    expect(options.some((o) => o.startsWith('旧版'))).toBe(false);
    expect(w.findAll('.chip').map((c) => c.text())).toEqual(['1 个月', '3 个月', '6 个月', '1 年']);
    expect(w.find('.chip.on').text()).toBe('1 年');
  });

  it('declining the stop question sends nothing; a generated password is shown once', async () => {
    const kit = driveKit({ confirm: [false] });
    const calls = fakeService({
      'GET /saas/companies': () => ({ items: [tenant] }),
      'GET /plans': () => ({ items: [] }),
      'GET /saas/companies/7/admins': () => ({ items: [{ id: 1, username: 'boss', nickname: '', enabled: 1 }] }),
      'POST /saas/companies/7/reset-password': () => ({ username: 'boss', password: 'Gen3rated-pw' }),
    });
    const w = mount(Tenants, { attachTo: document.body });
    await flushPromises();
    await button(w, '停用').trigger('click');
    await flushPromises();
    expect(kit.confirms).toEqual(['确定停用租户「七号企业」？停用后该企业全部账号无法登录。']);
    expect(calls.some((c) => c.key.endsWith('/toggle'))).toBe(false);

    await button(w, '重置密码').trigger('click');
    await flushPromises();
    await button(w, '确认重置').trigger('click');
    await flushPromises();
    expect(calls.find((c) => c.key.endsWith('/reset-password'))!.body).toEqual({ username: 'boss', password: '' });
    expect(document.body.textContent).toContain('Gen3rated-pw');
    await button(w, '我已记下').trigger('click');
    expect(document.body.textContent).not.toContain('Gen3rated-pw');
  });
});

describe('reseller pages', () => {
  const summary = { total_commission: 47520, withdrawable: 0, withdrawn_occupy: 0, tenant_count: 1, discount_rate: 1000, commission_rate: 400 };

  it('a zero balance keeps the withdrawal closed; typed yuan become rounded fen', async () => {
    driveKit();
    let balance = 0;
    const calls = fakeService({
      'GET /channel-agent/summary': () => ({ ...summary, withdrawable: balance }),
      'GET /channel-agent/sub-tenants': () => ({ items: [] }),
      'GET /channel-agent/earnings': () => ({ items: [] }),
      'GET /channel-agent/withdrawals': () => ({ items: [] }),
      'POST /channel-agent/withdraw': () => ({ ok: true }),
    });
    const w = mount(ChannelAgent, { attachTo: document.body });
    await flushPromises();
    expect(w.text()).toContain('原价');
    expect(w.text()).toContain('40.0%');
    expect(button(w, '申请提现').attributes('disabled')).toBeDefined();

    balance = 5000;
    w.unmount();
    const again = mount(ChannelAgent, { attachTo: document.body });
    await flushPromises();
    await button(again, '申请提现').trigger('click');
    await again.find('input[placeholder="提现金额"]').setValue('12.345');
    await button(again, '提交申请').trigger('click');
    await flushPromises();
    expect(calls.find((c) => c.key === 'POST /channel-agent/withdraw')!.body).toMatchObject({ amount: 1235 });
  });

  it('the review filter works on the loaded list and an approved request offers reject and paid only', async () => {
    driveKit();
    const calls = fakeService({
      'GET /channel-agent/admin/withdrawals': () => ({
        items: [
          { id: 1, channel_company_name: '甲', amount: 100, status: 'approved', account: 'a', note: '', created_at: '', handled_at: null },
          { id: 2, channel_company_name: '乙', amount: 200, status: 'rejected', account: 'b', note: '不符', created_at: '', handled_at: null },
        ],
      }),
    });
    const w = mount(ChannelReview, { attachTo: document.body });
    await flushPromises();
    const firstRow = w.findAll('tbody tr')[0];
    expect(firstRow.findAll('button').map((b) => b.text())).toEqual(['拒绝', '已打款']);
    await button(w, '已拒绝').trigger('click');
    expect(w.findAll('tbody tr')).toHaveLength(1);
    expect(w.find('tbody').text()).toContain('乙');
    expect(calls.filter((c) => c.key === 'GET /channel-agent/admin/withdrawals')).toHaveLength(1);
  });
});
