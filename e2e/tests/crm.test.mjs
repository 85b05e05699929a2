// Customer relations end to end: an agent sees the returning visitor's earlier conversation and ticket in the
// customer panel, picks a suggestion and replies with live translation on (a local OpenAI-compatible server
// stands in for the model); an administrator merges two customers in the customer center.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { DEMO_PASSWORD, apiCall, loginAs, startService } from '../lib/service.mjs';
import { listenLocal } from '../lib/shop.mjs';
import { launchBrowser, newPage, screenshot, signInAsAdmin } from '../lib/browser.mjs';
import { openVisitor } from '../lib/visitor.mjs';
import { conversationRow, openWorkbench } from '../lib/workbench.mjs';
import { until } from '../lib/wait.mjs';

const WAIT = { timeout: 15000 };

/** A model that "translates" by marking the last message. */
function startModel() {
  return listenLocal((req, res) => {
    let body = '';
    req.on('data', (chunk) => (body += chunk));
    req.on('end', () => {
      const messages = JSON.parse(body).messages;
      res.writeHead(200, { 'Content-Type': 'application/json' });
      const content = `[EN] ${messages[messages.length - 1].content}`;
      res.end(JSON.stringify({ choices: [{ index: 0, message: { role: 'assistant', content } }] }));
    });
  });
}

describe('customer relations', () => {
  let service, browser, model;
  before(async () => {
    model = await startModel();
    service = await startService({
      args: ['--llm-base-url', `${model.url}/v1`, '--llm-model', 'e2e-model', '--outbound-allow', '127.0.0.1/32'],
    });
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
    await service?.stop();
    await model?.close();
  });

  it('the agent sees the returning customer, uses a suggestion and replies translated', async () => {
    const admin = (await loginAs(service.url, 'admin')).token;
    const clientId = `crm-returning-${Date.now()}`;
    const first = await openVisitor(browser, service.url, '', { clientId });
    await first.send({ type: 'message', content: '我的退款还没到账' });
    await first.send({ type: 'end' });
    await first.waitFor('(f) => f.type === "session_closed"');
    const ticket = await apiCall(service.url, 'POST', '/tickets', {
      token: admin,
      body: { title: '退款未到账', session_id: first.sessionId, priority: 'high' },
    });
    assert.equal(ticket.status, 201, JSON.stringify(ticket.body));
    await first.context.close();

    const agent = await openWorkbench(browser, service.url, 'agent1');
    await agent.page.getByRole('combobox', { name: '坐席状态' }).selectOption('online');
    const again = await openVisitor(browser, service.url, '', { clientId });
    assert.notEqual(again.sessionId, first.sessionId);
    await again.send({ type: 'message', content: 'where is my refund?' });
    await again.send({ type: 'transfer' });
    // The only agent online is given the conversation at once: it is under "进行中".
    await agent.page.getByRole('tab', { name: /进行中/ }).click();
    await conversationRow(agent.page, again.sessionId).waitFor(WAIT);
    await conversationRow(agent.page, again.sessionId).click();

    const panel = agent.page.locator('[data-test="customer-panel"]');
    await panel.getByText('历史会话（1）').waitFor(WAIT);
    await panel.getByText('关联工单（1）').waitFor(WAIT);
    assert.match(await panel.textContent(), /退款未到账/);
    assert.match(await panel.locator('[data-test="unified"]').textContent(), /累计 2 次会话/);

    // The automatic suggestion for the visitor's last message; a click puts it into the composer.
    const chip = agent.page.locator('[data-test="suggestions"] .chip').first();
    await chip.waitFor(WAIT);
    await chip.click();
    const composer = agent.page.getByRole('textbox', { name: '回复内容' });
    const picked = await composer.inputValue();
    assert.ok(picked.length > 0);
    await screenshot(agent.page, 'crm-workbench-panel');

    // Translation on: the visitor receives the translated reply, the workbench shows what the agent typed.
    await agent.page.locator('[data-test="translate-switch"]').click();
    await agent.page.getByRole('checkbox', { name: '实时翻译' }).check();
    await agent.page.getByText('已开启，正在为您双向翻译').waitFor(WAIT);
    await composer.fill('您好，退款已在处理中');
    await agent.page.getByRole('button', { name: '发送', exact: true }).click();
    const frame = await again.waitFor('(f) => f.type === "message" && f.sender === "agent"');
    assert.equal(frame.content, '[EN] 您好，退款已在处理中');
    await agent.page.locator('.messages .text', { hasText: '您好，退款已在处理中' }).waitFor(WAIT);
    // The visitor's message is shown with its translation.
    await agent.page.locator('.translation', { hasText: '[EN] where is my refund?' }).waitFor(WAIT);
    await screenshot(agent.page, 'crm-workbench-translated');
    await again.context.close();
    await agent.context.close();
  });

  it('an administrator merges two customers in the customer center', async () => {
    const admin = (await loginAs(service.url, 'admin')).token;
    const stamp = Date.now();
    for (const [id, name] of [[`m-a-${stamp}`, '合并甲'], [`m-b-${stamp}`, '合并乙']]) {
      const r = await apiCall(service.url, 'POST', '/chat/session', {
        body: { company_id: 1, client_id: id, lang: 'zh', customer_name: name },
      });
      assert.equal(r.status, 200);
    }
    const find = async (q) => (await apiCall(service.url, 'GET', `/agent/customers/search?q=${encodeURIComponent(q)}`, { token: admin })).body.items;
    const [target] = await find('合并乙');
    assert.ok(target);

    const { context, page } = await newPage(browser, { viewport: { width: 1440, height: 900 } });
    await signInAsAdmin(page, service.url, 'admin', DEMO_PASSWORD);
    await page.goto(`${service.url}/admin/customers`);
    await page.getByPlaceholder('按姓名/手机号/邮箱检索').fill('合并甲');
    await page.getByRole('button', { name: '检索' }).click();
    await page.locator('[data-test="customer-row"]', { hasText: '合并甲' }).click();
    await page.locator('[data-test="customer-detail"]').waitFor(WAIT);
    await page.getByPlaceholder('目标ID').fill(String(target.customer_id));
    await page.getByRole('button', { name: '并入' }).click();
    await page.getByRole('button', { name: '确定' }).click();
    await page.getByText('已并入 1 个客户').waitFor(WAIT);
    await screenshot(page, 'crm-customer-center');
    await until(async () => (await find('合并甲')).length === 0 || null, 'the source customer is gone');
    const merged = await apiCall(service.url, 'GET', `/agent/customers/${target.customer_id}`, { token: admin });
    assert.equal(merged.body.total_sessions, 2);
    await context.close();
  });
});
