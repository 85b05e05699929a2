// The inspection page of the admin console against the real service: a visitor's sensitive words in a
// conversation that agent1 took become a record and a count on the page; the rules are saved and kept.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { DEMO_PASSWORD, apiCall, loginAs } from '../lib/service.mjs';
import { newPage, screenshot, signInAsAdmin } from '../lib/browser.mjs';
import { withServiceAndBrowser } from '../lib/suite.mjs';
import { openVisitor } from '../lib/visitor.mjs';

const WAIT = { timeout: 15000 };

const cardValue = (page, key) => page.locator(`[data-card="${key}"] .card-value`);

async function cardValues(page) {
  const values = [];
  for (const key of ['total', 'watch', 'flag', 'block']) values.push(Number(await cardValue(page, key).textContent()));
  return values;
}

describe('quality inspection page', () => {
  let service;
  let browser;
  withServiceAndBrowser((s, b) => {
    service = s;
    browser = b;
  });

  it('shows a hit of a visitor in a conversation of agent1, and keeps the saved rules', async () => {
    const { page, context, consoleErrors } = await newPage(browser);
    // The page reports in toasts; a browser dialog is a fault.
    const browserDialogs = [];
    page.on('dialog', (d) => {
      browserDialogs.push(`${d.type()}: ${d.message()}`);
      void d.dismiss();
    });

    await signInAsAdmin(page, service.url, 'admin', DEMO_PASSWORD);
    await page.locator('nav[aria-label="管理菜单"] button[title="客户运营"]').click();
    await page.locator('nav[aria-label="管理菜单"]').getByRole('link', { name: '会话质检', exact: true }).click();
    await page.waitForURL((url) => url.pathname === '/admin/quality', WAIT);
    await page.getByRole('heading', { name: '会话质检（文本会话实时合规监控）' }).waitFor(WAIT);
    await page.getByText('暂无质检记录（命中 watch/flag/block 才落库）').waitFor(WAIT);
    assert.deepEqual(await cardValues(page), [0, 0, 0, 0]);

    // a visitor asks for a human, agent1 takes the conversation, the visitor uses sensitive words
    const visitor = await openVisitor(browser, service.url, 'e2e-quality');
    await visitor.send({ type: 'transfer' });
    await visitor.waitFor(`(f) => f.type === 'transfer_result' && f.status === 'waiting'`);
    const agent1 = await loginAs(service.url, 'agent1');
    const accepted = await apiCall(service.url, 'POST', '/agent/accept', {
      token: agent1.token,
      body: { session_id: visitor.sessionId },
    });
    assert.equal(accepted.status, 200, JSON.stringify(accepted.body));
    await visitor.waitFor(`(f) => f.type === 'agent_joined'`);
    const words = '你们就是骗子，我要投诉';
    await visitor.send({ type: 'message', content: words });
    await visitor.waitFor(`(f) => f.type === 'message' && f.content === ${JSON.stringify(words)}`);

    // "查询" brings the record and the figures
    await page.getByRole('button', { name: '查询' }).click();
    const row = page.locator('tbody tr', { hasText: visitor.sessionId });
    await row.waitFor(WAIT);
    const cells = (await row.locator('td').allTextContents()).map((t) => t.trim());
    assert.match(cells[0], /^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}$/);
    assert.deepEqual(cells.slice(1, 3), [visitor.sessionId, '客户→']);
    assert.equal(cells[3], '告警');
    assert.ok(Number(cells[4]) >= 1);
    assert.equal(cells[5], '敏感词');
    assert.equal(cells[6], `${words}（命中：骗子、投诉）`);
    await page.waitForFunction(() => document.querySelector('[data-card="flag"] .card-value')?.textContent?.trim() === '1', null, WAIT);
    assert.deepEqual(await cardValues(page), [1, 0, 1, 0]);
    assert.equal(await page.locator('.pager-pos').textContent(), '第 1 页 / 共 1 条');

    // the direction filter narrows on the service: agents' messages hold no hit
    await page.getByLabel('方向筛选').selectOption({ label: '坐席出站' });
    await page.getByRole('button', { name: '查询' }).click();
    await page.getByText('暂无质检记录（命中 watch/flag/block 才落库）').waitFor(WAIT);
    await page.getByLabel('方向筛选').selectOption({ label: '客户入站' });
    await page.getByRole('button', { name: '查询' }).click();
    await row.waitFor(WAIT);

    // the administrator raises the threshold; a reload shows what was stored
    const thresholdField = page.getByLabel('情绪激烈阈值（连续感叹/问号数 ≥）');
    assert.equal(await thresholdField.inputValue(), '4');
    await thresholdField.fill('6');
    await page.getByRole('button', { name: '保存', exact: true }).click();
    await page.getByRole('status').filter({ hasText: '质检规则已保存，实时生效' }).waitFor(WAIT);
    await screenshot(page, 'admin-quality');
    await page.reload();
    await page.getByRole('heading', { name: '会话质检（文本会话实时合规监控）' }).waitFor(WAIT);
    await page.waitForFunction(
      () => document.querySelector('input[aria-label="情绪激烈阈值（连续感叹/问号数 ≥）"]')?.value === '6',
      null,
      WAIT,
    );
    assert.equal(await page.getByLabel('敏感词命中即告警（flag）').isChecked(), true);

    // another tenant sees neither the record nor the changed rules
    const admin2 = await loginAs(service.url, 'admin2');
    const other = await apiCall(service.url, 'GET', '/agent/quality/records', { token: admin2.token });
    assert.equal(other.body.total, 0);
    const otherRules = await apiCall(service.url, 'GET', '/agent/quality/config', { token: admin2.token });
    assert.equal(otherRules.body.emotion_exclam, 4);

    assert.deepEqual(consoleErrors, []);
    assert.deepEqual(browserDialogs, []);
    await visitor.context.close();
    await context.close();
  });
});
