// Payment settings in a real browser: the platform's merchant page with its per-channel self-check
// against the sandbox gateway and its switches; a tenant pays a pack through the Huifu channel.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startService, apiCall, loginAs, DEMO_PASSWORD } from '../lib/service.mjs';
import { launchBrowser, newPage, screenshot, signInAsAdmin } from '../lib/browser.mjs';

describe('payment settings and the Huifu channel', () => {
  let service;
  let browser;
  before(async () => {
    service = await startService();
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
    await service?.stop();
  });

  it('a tenant the platform has not opened payments to sees why, not an empty form', async () => {
    const { page, context, consoleErrors } = await newPage(browser, { viewport: { width: 1280, height: 720 } });
    await signInAsAdmin(page, service.url, 'admin', DEMO_PASSWORD);
    await page.goto(`${service.url}/admin/payments`);
    await page.locator('[data-test="pay-load-error"]').getByText('平台未对本租户开放支付设置').waitFor();
    assert.equal(await page.locator('[data-channel="wxpay"]').count(), 0);
    await page.locator('.tab-title', { hasText: '支付设置' }).first().waitFor();
    await screenshot(page, 'payments-hidden-tenant');
    assert.deepEqual(consoleErrors.filter((e) => !e.includes('403')), []);
    await context.close();
  });

  it('the platform checks a channel against the sandbox gateway and switches WeChat Pay off', async () => {
    const { page, context, consoleErrors } = await newPage(browser, { viewport: { width: 1440, height: 900 } });
    await signInAsAdmin(page, service.url, 'root', DEMO_PASSWORD);
    await page.goto(`${service.url}/admin/payments`);
    await page.getByText('汇付天下：可用').waitFor();
    await page.getByText('抖音支付：可用').waitFor();
    const huifu = page.locator('[data-channel="huifu"]');
    await huifu.getByText('已配置自有商户').waitFor();
    await huifu.getByRole('button', { name: '配置自检' }).click();
    await huifu.getByText('检查通过，可开启该通道').waitFor();
    await huifu.getByText('✓ 网关校验（沙箱）').waitFor();
    await screenshot(page, 'payments-settings-check');

    // A wrong WeChat API key typed but not saved: the gateway refuses it.
    const wx = page.locator('[data-channel="wxpay"]');
    await wx.getByLabel('API 密钥（V2 版 32 位）').fill('0'.repeat(32));
    await wx.getByRole('button', { name: '配置自检' }).click();
    await wx.getByText(/网关拒绝/).first().waitFor();
    await wx.getByLabel('API 密钥（V2 版 32 位）').fill('');

    await wx.getByRole('switch').click();
    await page.getByRole('button', { name: '保存支付设置' }).click();
    await page.getByText('支付设置已保存').waitFor();
    assert.equal(await wx.getByRole('switch').getAttribute('aria-checked'), 'false');
    await page.reload();
    await page.getByText('微信支付：已停用').waitFor();
    await screenshot(page, 'payments-settings-wxpay-off');
    const offered = await apiCall(service.url, 'GET', '/payments/channels');
    assert.deepEqual(offered.body.items.map((c) => c.value), ['alipay', 'huifu', 'douyin']);
    assert.deepEqual(consoleErrors, []);
    await context.close();
  });

  it('a tenant pays a conversation pack through the Huifu cashier', async () => {
    const { page, context } = await newPage(browser, { viewport: { width: 1280, height: 720 } });
    await signInAsAdmin(page, service.url, 'admin', DEMO_PASSWORD);
    await page.goto(`${service.url}/admin/plan-store`);
    await page.getByRole('button', { name: '立即购买' }).first().click();
    await page.getByRole('button', { name: /汇付天下/ }).click();
    await page.getByRole('button', { name: '确认下单' }).click();
    await page.getByText('点击下方按钮前往汇付收银台').waitFor();
    await screenshot(page, 'payments-huifu-pay');
    const [cashier] = await Promise.all([context.waitForEvent('page'), page.getByRole('button', { name: '立即前往汇付支付' }).click()]);
    await cashier.waitForLoadState();
    await cashier.getByRole('button', { name: '确认支付' }).click();
    await cashier.getByText('支付成功').waitFor();
    await page.getByText('支付成功，对话加量包已到账，余量即时生效').waitFor({ timeout: 15000 });
    const { token } = await loginAs(service.url, 'admin');
    const orders = await apiCall(service.url, 'GET', '/payments/orders', { token });
    assert.equal(orders.body.items[0].channel, 'huifu');
    assert.equal(orders.body.items[0].status, 'paid');
    await context.close();
  });
});
