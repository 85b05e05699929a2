// The logs page against the real service: a visitor's conversation is listed, opened with its messages and
// track, found by a message keyword, and exported as CSV with a byte order mark and neutralised cells.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { DEMO_PASSWORD } from '../lib/service.mjs';
import { newPage, screenshot, signInAsAdmin } from '../lib/browser.mjs';
import { withServiceAndBrowser } from '../lib/suite.mjs';
import { openVisitor } from '../lib/visitor.mjs';

const WAIT = { timeout: 15000 };

describe('conversation logs', () => {
  let service;
  let browser;
  withServiceAndBrowser((s, b) => {
    service = s;
    browser = b;
  });

  it('lists, opens, searches and exports a conversation', async () => {
    const visitor = await openVisitor(browser, service.url, 'e2e-logs');
    const text = '=1+1 这是日志测试消息';
    await visitor.send({ type: 'message', content: text });
    await visitor.waitFor(`(f) => f.type === 'message' && f.content === ${JSON.stringify(text)}`);

    const { page, context } = await newPage(browser, { viewport: { width: 1440, height: 900 }, acceptDownloads: true });
    await signInAsAdmin(page, service.url, 'admin', DEMO_PASSWORD);
    await page.goto(`${service.url}/admin/logs`);
    await page.getByRole('heading', { name: '对话日志（合规留痕，不可删除）' }).waitFor(WAIT);
    const row = page.locator('tr', { hasText: '查看' }).first();
    await row.waitFor(WAIT);

    await row.getByRole('button', { name: '查看' }).click();
    const drawer = page.getByLabel('会话详情');
    await drawer.getByText(text).waitFor(WAIT);
    await screenshot(page, 'logs-detail-1440');
    await drawer.getByRole('button', { name: '关闭' }).click();

    await page.getByRole('tab', { name: '消息明细' }).click();
    await page.getByPlaceholder('消息内容关键词').fill('日志测试');
    await page.getByRole('button', { name: '查询' }).click();
    await page.getByRole('cell', { name: text }).waitFor(WAIT);

    const [download] = await Promise.all([page.waitForEvent('download'), page.getByRole('button', { name: '导出 CSV' }).click()]);
    assert.equal(download.suggestedFilename(), 'chat_logs.csv');
    const body = await readFile(await download.path(), 'utf8');
    assert.ok(body.startsWith('\uFEFF消息ID,'), body.slice(0, 40));
    assert.ok(body.includes(`,'${text},`), body);
    assert.equal(body.trim().split('\r\n').length, 2, 'the header and the one message found');
    await page.setViewportSize({ width: 1280, height: 720 });
    await screenshot(page, 'logs-messages-1280');
    await context.close();
  });
});
