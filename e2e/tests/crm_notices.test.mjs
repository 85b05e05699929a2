// Customer relations, second part: the workbench badges follow one customer across channels (a visitor
// merged with a channel user shows "多渠道", then the customer's tag), and deal expiry notices reach their
// owners through the bell of the workbench and of the admin console, leading to the deal.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { DEMO_PASSWORD, apiCall, loginAs } from '../lib/service.mjs';
import { newPage, screenshot, signInAsAdmin } from '../lib/browser.mjs';
import { conversationRow, openWorkbench } from '../lib/workbench.mjs';
import { withServiceAndBrowser } from '../lib/suite.mjs';

const WAIT = { timeout: 15000 };

async function startConversation(base, body) {
  const r = await apiCall(base, 'POST', '/chat/session', { body: { company_id: 1, lang: 'zh', ...body } });
  assert.equal(r.status, 200, JSON.stringify(r.body));
  return r.body.session_id;
}

async function customerOf(base, token, sessionId) {
  const r = await apiCall(base, 'GET', `/agent/sessions/${encodeURIComponent(sessionId)}/customer-profile`, { token });
  assert.equal(r.status, 200, JSON.stringify(r.body));
  return r.body.unified.customer_id;
}

/** One visitor frame over the conversation's socket, from a page on the service's origin. */
async function sendFrame(browser, base, sessionId, frame) {
  const { context, page } = await newPage(browser);
  await page.goto(`${base}/api/chat/widget-config?company_id=1`);
  await page.evaluate(
    ({ url, frame }) =>
      new Promise((resolve, reject) => {
        const ws = new WebSocket(url);
        ws.onopen = () => ws.send(JSON.stringify(frame));
        ws.onmessage = (e) => {
          const f = JSON.parse(e.data);
          if (['transfer_result', 'session_closed', 'agent_ended'].includes(f.type)) resolve(null);
        };
        ws.onerror = () => reject(new Error('visitor socket failed'));
        setTimeout(() => resolve(null), 3000);
      }),
    { url: `${base.replace(/^http/, 'ws')}/api/ws/chat/${encodeURIComponent(sessionId)}`, frame },
  );
  await context.close();
}

const inDays = (n) => new Date(Date.now() + n * 86400000).toISOString().slice(0, 10);

describe('customer relations: badges across channels and deal notices', () => {
  let service;
  let browser;
  withServiceAndBrowser((s, b) => {
    service = s;
    browser = b;
  });

  it('a web visitor merged with a channel user carries that customer\'s badges', async () => {
    const { token } = await loginAs(service.url, 'admin');
    const off = await apiCall(service.url, 'PUT', '/admin/settings', {
      token,
      body: [{ key: 'auto_accept_single_agent', value: '0' }],
    });
    assert.equal(off.status, 200, JSON.stringify(off.body));
    const channel = await apiCall(service.url, 'POST', '/channels', { token, body: { name: '开放接口', channel_type: 'api' } });
    assert.ok(channel.status === 200 || channel.status === 201, JSON.stringify(channel.body));
    const channelId = channel.body.id;

    // The person wrote through the channel before; now they are on the web site under another id, queued.
    const viaChannel = await startConversation(service.url, { client_id: 'e2e-channel-user', channel_id: channelId });
    assert.match(viaChannel, /^api:/);
    await sendFrame(browser, service.url, viaChannel, { type: 'end' });
    const web = await startConversation(service.url, { client_id: `e2e-web-${Date.now()}` });
    await sendFrame(browser, service.url, web, { type: 'transfer' });

    const agent = await openWorkbench(browser, service.url, 'agent1');
    const row = conversationRow(agent.page, web);
    await row.waitFor(WAIT);
    assert.equal(await row.locator('.badge').count(), 0); // a first-time visitor as far as anyone knows

    const merged = await apiCall(service.url, 'POST', '/agent/customers/merge', {
      token,
      body: { target_id: await customerOf(service.url, token, viaChannel), source_ids: [await customerOf(service.url, token, web)] },
    });
    assert.equal(merged.status, 200, JSON.stringify(merged.body));
    // The list reloads on its own; the badges now speak of the one customer behind both conversations.
    await row.locator('.badge.cust', { hasText: '多渠道' }).waitFor(WAIT);
    await row.locator('.badge.life', { hasText: '回头客' }).waitFor(WAIT);
    await screenshot(agent.page, 'crm-badges-across-channels');

    const customer = await customerOf(service.url, token, web);
    const tagged = await apiCall(service.url, 'POST', `/agent/customers/${customer}/tag`, { token, body: { tag: 'VIP' } });
    assert.equal(tagged.status, 200, JSON.stringify(tagged.body));
    await row.locator('.badge.cust', { hasText: '#VIP' }).waitFor(WAIT);
    assert.deepEqual(agent.consoleErrors, []);
    await agent.context.close();
  });

  it('deal owners read the expiry notice in the workbench and the admin console, and open the deal', async () => {
    const admin = await loginAs(service.url, 'admin');
    const agentLogin = await loginAs(service.url, 'agent1');
    const deal = async (name, owner) => {
      const r = await apiCall(service.url, 'POST', '/deals', {
        token: admin.token,
        body: { customer_name: name, expire_at: inDays(28), owner_id: owner, phone: '13800000000' },
      });
      assert.equal(r.status, 201, JSON.stringify(r.body));
      return r.body.id;
    };
    await deal('通知测试甲公司', agentLogin.user_id);
    const adminDeal = await deal('通知测试乙公司', admin.user_id);
    const run = await apiCall(service.url, 'POST', '/deals/remind/run', { token: admin.token });
    assert.equal(run.status, 200, JSON.stringify(run.body));
    assert.equal(run.body.notice, 2);

    // The agent: the bell counts one, the notice opens the agent's deals with that deal marked.
    const agent = await openWorkbench(browser, service.url, 'agent1');
    const bell = agent.page.locator('.list-pane [data-test="notice-bell"]');
    await bell.locator('[data-test="notice-unread"]', { hasText: '1' }).waitFor(WAIT);
    await bell.getByRole('button', { name: '站内通知' }).click();
    const item = bell.locator('li.unread', { hasText: '通知测试甲公司' });
    await item.waitFor(WAIT);
    await screenshot(agent.page, 'crm-notices-workbench-list');
    await item.click();
    await agent.page.locator('[data-test="deals-dialog"] .deal.focus', { hasText: '通知测试甲公司' }).waitFor(WAIT);
    assert.equal(await bell.locator('[data-test="notice-unread"]').count(), 0);
    await screenshot(agent.page, 'crm-notices-workbench-deal');
    assert.deepEqual(agent.consoleErrors, []);
    await agent.context.close();

    // The administrator: the bell in the console's top bar leads to the deals page with the follow-up open.
    const { context, page, consoleErrors } = await newPage(browser, { viewport: { width: 1280, height: 720 } });
    await signInAsAdmin(page, service.url, 'admin', DEMO_PASSWORD);
    const adminBell = page.locator('.topbar [data-test="notice-bell"]');
    await adminBell.locator('[data-test="notice-unread"]', { hasText: '1' }).waitFor(WAIT);
    await adminBell.getByRole('button', { name: '站内通知' }).click();
    await adminBell.locator('li.unread', { hasText: '通知测试乙公司' }).click();
    await page.waitForURL((url) => url.pathname === '/admin/deals' && url.searchParams.get('deal') === String(adminDeal), WAIT);
    await page.getByText('跟进记录 · 通知测试乙公司').waitFor(WAIT);
    assert.equal(await adminBell.locator('[data-test="notice-unread"]').count(), 0);
    await screenshot(page, 'crm-notices-admin-deal');
    assert.deepEqual(consoleErrors, []);
    await context.close();
  });
});
