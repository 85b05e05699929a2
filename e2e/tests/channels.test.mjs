import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { createHmac } from 'node:crypto';
import { DEMO_PASSWORD, apiCall, loginAs } from '../lib/service.mjs';
import { newPage, screenshot, signInAsAdmin } from '../lib/browser.mjs';
import { withServiceAndBrowser } from '../lib/suite.mjs';
import { openWorkbench } from '../lib/workbench.mjs';

const CHANNEL_SECRET = 'line-channel-secret-e2e';

// The LINE platform posting a customer's message, signed with the channel secret.
async function postLineMessage(callbackUrl, userId, text, messageId) {
  const body = JSON.stringify({
    destination: 'Ubot',
    events: [
      {
        type: 'message',
        webhookEventId: `ev-${messageId}`,
        timestamp: Date.now(),
        replyToken: 'rt',
        source: { type: 'user', userId },
        message: { type: 'text', id: messageId, text },
      },
    ],
  });
  const signature = createHmac('sha256', CHANNEL_SECRET).update(body).digest('base64');
  return fetch(callbackUrl, { method: 'POST', headers: { 'Content-Type': 'application/json', 'X-Line-Signature': signature }, body });
}

describe('channels in a real browser', () => {
  let service;
  let browser;
  withServiceAndBrowser((s, b) => {
    service = s;
    browser = b;
  });

  it('an administrator creates a LINE channel, copies its callback address, and a signed message reaches the queue', async () => {
    const { page, context, consoleErrors } = await newPage(browser, { viewport: { width: 1440, height: 900 } });
    await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: service.url });
    const browserDialogs = [];
    page.on('dialog', (d) => {
      browserDialogs.push(d.message());
      void d.dismiss();
    });
    await signInAsAdmin(page, service.url, 'admin', DEMO_PASSWORD);
    await page.goto(`${service.url}/admin/channels`);
    await page.getByRole('heading', { name: '渠道接入' }).waitFor();
    await screenshot(page, 'channels-list-empty');

    await page.getByRole('button', { name: '新增渠道' }).click();
    await page.waitForURL((url) => url.pathname === '/admin/channels/new');
    const save = page.getByRole('button', { name: '保存', exact: true });
    assert.equal(await save.isDisabled(), true); // no name yet
    await page.getByPlaceholder('如：官网客服、公众号、小程序').fill('LINE 海外');
    await page.locator('button.kind', { hasText: 'LINE 官方账号消息' }).click();
    await page.getByPlaceholder('LINE Developers 控制台的 Channel Secret').fill(CHANNEL_SECRET);
    await page.getByPlaceholder('仅服务端可见，请妥善保管').fill('line-access-token');
    await screenshot(page, 'channel-editor-line');
    await save.click();
    await page.waitForURL((url) => url.pathname === '/admin/channels');

    const row = page.locator('tr', { hasText: 'LINE 海外' });
    await row.waitFor();
    assert.match(await row.textContent(), /LINE Messaging API/);
    assert.doesNotMatch(await page.content(), /line-channel-secret-e2e|line-access-token/);
    await screenshot(page, 'channels-list-line');

    await row.getByRole('button', { name: '复制' }).last().click();
    await page.getByText('回调地址已复制').waitFor();
    const callbackUrl = await page.evaluate(() => navigator.clipboard.readText());
    assert.match(callbackUrl, /\/api\/channels\/\d+\/callback$/);

    // The editor of the stored channel shows the setup steps and never the secrets.
    await row.getByRole('button', { name: '编辑' }).click();
    await page.getByText('① 复制回调地址').waitFor();
    assert.equal(await page.getByPlaceholder('留空则不修改').first().inputValue(), '');
    await screenshot(page, 'channel-editor-stored');
    await page.getByRole('button', { name: '取消' }).click();
    await page.waitForURL((url) => url.pathname === '/admin/channels');

    // Without a public-address setting the address is the one the console reached the service at.
    assert.ok(callbackUrl.startsWith(service.url));
    const refused = await fetch(callbackUrl, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'X-Line-Signature': 'bad' },
      body: '{"events":[]}',
    });
    assert.equal(refused.status, 403);

    const { page: agent } = await openWorkbench(browser, service.url, 'agent1');
    await agent.getByRole('combobox', { name: '坐席状态' }).selectOption('online');
    const sent = await postLineMessage(callbackUrl, 'U-e2e', '我要转人工，订单没收到', 'm1');
    assert.equal(sent.status, 200);
    // The customer asked for a person: queued, and with one agent online assigned to that agent at once.
    await agent.getByText('客户请求转人工，已进入排队').waitFor({ timeout: 15000 });
    await agent.getByRole('tab', { name: /进行中/ }).click();
    const lineRow = agent.locator('li.row[data-session^="line:"]').first();
    await lineRow.waitFor({ timeout: 15000 });
    assert.match(await lineRow.textContent(), /U-e2e/);
    await agent.locator('.messages').getByText('我要转人工，订单没收到').waitFor();
    await screenshot(agent, 'channels-line-in-workbench');
    assert.deepEqual(browserDialogs, []);
    assert.deepEqual(consoleErrors.filter((e) => !/Failed to load resource/.test(e)), []);
  });

  it('a web channel gives its embed code from the public address, and disabling asks first', async () => {
    const { token } = await loginAs(service.url, 'admin');
    const created = await apiCall(service.url, 'POST', '/channels', { token, body: { name: '官网', channel_type: 'web' } });
    assert.equal(created.status, 201);
    const { page, consoleErrors } = await newPage(browser, { viewport: { width: 1280, height: 720 } });
    await signInAsAdmin(page, service.url, 'admin', DEMO_PASSWORD);
    await page.goto(`${service.url}/admin/channels`);
    const row = page.locator('tr', { hasText: '官网' });
    await row.getByRole('button', { name: '嵌入代码' }).click();
    const code = page.locator('[data-test="widget-code"]');
    await code.waitFor();
    await page.waitForFunction(() => document.querySelector('[data-test="widget-code"]')?.textContent?.includes('companyId'));
    const text = await code.textContent();
    assert.ok(text.includes(`chatUrl: "${service.url}/chat?source=%E5%AE%98%E7%BD%91&company=1",`), text);
    assert.ok(text.includes(`channelId: ${created.body.id},`));
    await screenshot(page, 'channels-embed-1280');
    await page.getByRole('button', { name: 'iframe 内嵌' }).click();
    await page.getByRole('spinbutton').fill('100');
    assert.match(await page.locator('[data-test="iframe-code"]').textContent(), /height:320px;/);
    await page.getByRole('button', { name: '关闭' }).last().click();

    await row.getByRole('button', { name: '停用' }).click();
    await page.getByText('停用后「官网」将立即停止消息收发').waitFor();
    await page.getByRole('button', { name: '确定' }).click();
    await row.getByText('停用', { exact: true }).first().waitFor();
    await row.getByRole('button', { name: '启用' }).waitFor();
    await screenshot(page, 'channels-list-1280');

    // Unsaved changes are asked about before leaving; a new kind asks for the new platform's secret.
    await row.getByRole('button', { name: '编辑' }).click();
    await page.getByText(`渠道 ID #${created.body.id}`).waitFor();
    await page.locator('button.kind', { hasText: 'LINE 官方账号消息' }).click();
    await page.getByPlaceholder('已切换类型：请填写新平台密钥（原密钥将清除）').first().waitFor();
    await screenshot(page, 'channel-editor-kind-switched-1280');
    await page.locator('nav.nav button', { hasText: '客服窗口' }).click();
    await page.getByPlaceholder('智能客服').fill('官网客服');
    await page.getByText('已覆盖 1 项').waitFor();
    await page.waitForTimeout(600);
    await screenshot(page, 'channel-editor-widget-1280');
    await page.getByRole('button', { name: '取消', exact: true }).first().click();
    await page.getByText('当前渠道有未保存的修改，确定离开？').waitFor();
    await page.locator('.qvo-btn', { hasText: '取消' }).last().click();
    assert.match(page.url(), /\/admin\/channels\/\d+\/edit$/);
    await page.getByRole('button', { name: '取消', exact: true }).first().click();
    await page.getByRole('button', { name: '确定' }).click();
    await page.waitForURL((url) => url.pathname === '/admin/channels');
    assert.deepEqual(consoleErrors.filter((e) => !/Failed to load resource/.test(e)), []);
  });
});
