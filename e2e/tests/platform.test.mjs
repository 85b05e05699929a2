import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { DEMO_PASSWORD, apiCall } from '../lib/service.mjs';
import { newPage, screenshot, signInAsAdmin } from '../lib/browser.mjs';
import { openWorkbench } from '../lib/workbench.mjs';
import { withServiceAndBrowser } from '../lib/suite.mjs';

const WAIT = { timeout: 15000 };

async function signInStatus(base, username) {
  return (await apiCall(base, 'POST', '/login', { body: { username, password: DEMO_PASSWORD } })).status;
}

describe('platform administration in a real browser', () => {
  let service;
  let browser;
  withServiceAndBrowser((s, b) => {
    service = s;
    browser = b;
  });

  it('the super-administrator stops and restarts a tenant, then enters another tenant’s console', async () => {
    const workbench = await openWorkbench(browser, service.url, 'agent1');
    const { page, consoleErrors } = await newPage(browser);
    const browserDialogs = [];
    page.on('dialog', (d) => {
      browserDialogs.push(d.message());
      void d.dismiss();
    });
    await signInAsAdmin(page, service.url, 'root', DEMO_PASSWORD);
    await page.goto(`${service.url}/admin/tenants`);
    const row = (name) => page.locator('tr', { has: page.getByText(name, { exact: true }) });
    await row('演示企业').waitFor(WAIT);
    await screenshot(page, 'platform-tenants');

    // Stop: asked first; the tenant's accounts lose their sessions at once and cannot sign in.
    await row('演示企业').getByRole('button', { name: '停用' }).click();
    const ask = page.getByRole('dialog', { name: '请确认' });
    await ask.getByText('确定停用租户「演示企业」？停用后该企业全部账号无法登录。').waitFor(WAIT);
    await ask.getByRole('button', { name: '确定' }).click();
    await row('演示企业').getByRole('button', { name: '启用' }).waitFor(WAIT);
    assert.match(await row('演示企业').textContent(), /停用/);
    await workbench.page.waitForURL((url) => url.pathname === '/agent/login', WAIT);
    assert.equal(await signInStatus(service.url, 'admin'), 403);
    assert.equal(await signInStatus(service.url, 'agent1'), 403);
    await screenshot(page, 'platform-tenant-stopped');

    // Start again: nothing asked, sign-in works again.
    await row('演示企业').getByRole('button', { name: '启用' }).click();
    await row('演示企业').getByRole('button', { name: '停用' }).waitFor(WAIT);
    assert.equal(await signInStatus(service.url, 'admin'), 200);
    assert.equal(await signInStatus(service.url, 'agent1'), 200);

    // Enter the second tenant's console: the session becomes its administrator's.
    await row('第二企业').getByRole('button', { name: '进入后台' }).click();
    await ask.getByText('以超管身份一键进入租户「第二企业」的管理后台？后续操作将记录为该租户管理员身份。').waitFor(WAIT);
    await ask.getByRole('button', { name: '确定' }).click();
    await page.waitForURL((url) => url.pathname === '/admin/dashboard', WAIT);
    const token = await page.evaluate(() => localStorage.getItem('qvo_token'));
    assert.equal(await page.evaluate(() => localStorage.getItem('qvo_role')), 'admin');
    const me = await apiCall(service.url, 'GET', '/profile/me', { token });
    assert.equal(me.body.company_id, 2);
    assert.equal(me.body.username, 'admin2');
    await screenshot(page, 'platform-entered-tenant');

    assert.deepEqual(browserDialogs, []);
    assert.deepEqual(consoleErrors.filter((e) => !/401|403/.test(e)), []);
  });

  it('the site texts an operator saves are served as text, markup included', async () => {
    const { page } = await newPage(browser);
    await signInAsAdmin(page, service.url, 'root', DEMO_PASSWORD);
    await page.goto(`${service.url}/admin/site`);
    await page.getByRole('button', { name: /^首页/ }).first().waitFor(WAIT);
    const title = page.getByPlaceholder('留空则保持默认').first();
    await title.fill('<img src=x onerror="window.__owned=1">欢迎');
    await page.getByRole('button', { name: '＋ 添加卡片' }).click();
    await page.getByPlaceholder('标题').first().fill('全渠道接入');
    await page.getByRole('button', { name: '保存', exact: true }).click();
    await page.getByText('已保存，官网刷新后生效').waitFor(WAIT);
    await page.getByText('已自定义（未编辑字段保持默认）').waitFor(WAIT);
    await screenshot(page, 'platform-site');

    const served = await apiCall(service.url, 'GET', '/site/pages/zh_index');
    assert.equal(served.body.content.hero_title, '<img src=x onerror="window.__owned=1">欢迎');
    assert.equal(served.body.content.features[0].icon, '⭐');
    // A page that shows the text as text runs nothing.
    await page.reload();
    await page.getByRole('button', { name: /^首页/ }).first().waitFor(WAIT);
    assert.equal(await page.getByPlaceholder('留空则保持默认').first().inputValue(), served.body.content.hero_title);
    assert.equal(await page.evaluate(() => window.__owned), undefined);

    await page.getByRole('button', { name: '重置默认' }).click();
    await page.getByRole('dialog', { name: '请确认' }).getByRole('button', { name: '确定' }).click();
    await page.getByText('默认内容', { exact: true }).waitFor(WAIT);
    assert.deepEqual((await apiCall(service.url, 'GET', '/site/pages/zh_index')).body.content, {});
  });

  it('a reseller sees its sub-tenant and its earnings after the sub-tenant pays in the sandbox', async () => {
    const root = (await apiCall(service.url, 'POST', '/login', { body: { username: 'root', password: DEMO_PASSWORD } })).body.token;
    // The platform makes tenant 1 a reseller; its administrator's phone is the reseller's phone.
    const made = await apiCall(service.url, 'PUT', '/saas/companies/1', {
      token: root,
      body: { name: '演示企业', contact_phone: '13900001111', is_channel: true },
    });
    assert.equal(made.status, 200, JSON.stringify(made.body));

    const reg = await apiCall(service.url, 'POST', '/register', {
      body: {
        company_name: '下属贸易',
        admin_username: 'subshop',
        admin_password: 'subshop-pass-1',
        admin_email: 'boss@subshop.test',
        contact_name: '孙经理',
        contact_phone: '13700000001',
        channel_phone: '13900001111',
        plan_code: 'standard',
        months: 1,
        channel: 'alipay',
      },
    });
    assert.equal(reg.status, 201, JSON.stringify(reg.body));
    const order = reg.body.order;
    assert.equal(order.amount, 5940, 'standard 99.00 yuan at the default 6 折');
    const paid = await apiCall(service.url, 'POST', `/payments/sandbox/alipay/${order.order_no}/pay`, {});
    assert.equal(paid.status, 200, JSON.stringify(paid.body));

    const { page } = await newPage(browser);
    await signInAsAdmin(page, service.url, 'admin', DEMO_PASSWORD);
    await page.locator('nav[aria-label="管理菜单"] button[title="渠道商管理"]').click();
    await page.locator('nav[aria-label="管理菜单"]').getByRole('link', { name: '渠道工作台', exact: true }).click();
    await page.waitForURL((url) => url.pathname === '/admin/channel-agent', WAIT);
    const subRow = page.locator('tr', { has: page.getByText('下属贸易', { exact: true }) });
    await subRow.first().waitFor(WAIT);
    assert.match(await subRow.first().textContent(), /标准版/);
    const earning = page.locator('tr', { has: page.getByText(order.order_no, { exact: true }) });
    await earning.waitFor(WAIT);
    // 59.40 yuan paid × 40 % = 23.76 yuan.
    assert.match(await earning.textContent(), /¥99\.00.*¥59\.40.*-¥39\.60.*¥23\.76/);
    await page.getByText('6.0 折').waitFor(WAIT);
    await screenshot(page, 'platform-reseller');
  });
});
