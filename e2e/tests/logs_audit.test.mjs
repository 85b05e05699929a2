// The audit and hand-over tabs of the logs page against the real service: an administrator's write is
// in the audit trail with who, module and path; a visitor's hand-over is in the hand-over records; both
// lists export as CSV with a byte order mark.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { DEMO_PASSWORD, apiCall, loginAs } from '../lib/service.mjs';
import { newPage, screenshot, signInAsAdmin } from '../lib/browser.mjs';
import { withServiceAndBrowser } from '../lib/suite.mjs';
import { openVisitor } from '../lib/visitor.mjs';

const WAIT = { timeout: 15000 };

describe('audit logs', () => {
  let service;
  let browser;
  withServiceAndBrowser((s, b) => {
    service = s;
    browser = b;
  });

  it('lists and exports the audit trail and the hand-overs', async () => {
    const admin = await loginAs(service.url, 'admin');
    const created = await apiCall(service.url, 'POST', '/groups', { token: admin.token, body: { name: 'E2E 审计组' } });
    assert.equal(created.status, 201);
    const visitor = await openVisitor(browser, service.url, 'e2e-audit-human');
    await visitor.send({ type: 'transfer' });
    await visitor.waitFor(`(f) => f.type === 'transfer_result'`);

    const { page, context } = await newPage(browser, { viewport: { width: 1440, height: 900 }, acceptDownloads: true });
    await signInAsAdmin(page, service.url, 'admin', DEMO_PASSWORD);
    await page.goto(`${service.url}/admin/logs`);
    await page.getByRole('tab', { name: '操作审计' }).click();
    await page.getByRole('heading', { name: '操作审计（谁在何时对什么做了什么，仅追加留痕）' }).waitFor(WAIT);
    const row = page.locator('tbody tr', { hasText: 'groups' }).first();
    await row.waitFor(WAIT);
    assert.match(await row.textContent(), /admin.*管理员.*groups.*新增/);
    await page.getByPlaceholder('操作人').fill('nobody-here');
    await page.getByRole('button', { name: '查询' }).click();
    await page.getByText('暂无操作记录').waitFor(WAIT);
    await page.getByPlaceholder('操作人').fill('admin');
    await page.getByRole('button', { name: '查询' }).click();
    await row.waitFor(WAIT);
    await screenshot(page, 'logs-audit-1440');
    const [auditFile] = await Promise.all([page.waitForEvent('download'), page.getByRole('button', { name: '导出 CSV' }).click()]);
    assert.equal(auditFile.suggestedFilename(), 'audit_logs.csv');
    const audit = await readFile(await auditFile.path(), 'utf8');
    assert.ok(audit.startsWith('\uFEFF编号,'), audit.slice(0, 40));
    assert.ok(audit.includes('/api/groups'));

    await page.getByRole('tab', { name: '转人工审计' }).click();
    await page.getByRole('heading', { name: '转人工审计（合规留痕：触发类型 / 原因 / 上下文快照）' }).waitFor(WAIT);
    const handover = page.locator('tbody tr').first();
    await handover.waitFor(WAIT);
    assert.match(await handover.textContent(), /手动|明确要求/);
    await page.setViewportSize({ width: 1280, height: 720 });
    await screenshot(page, 'logs-transfers-1280');
    const [transferFile] = await Promise.all([page.waitForEvent('download'), page.getByRole('button', { name: '导出 CSV' }).click()]);
    assert.equal(transferFile.suggestedFilename(), 'transfer_audit_logs.csv');
    const transfers = await readFile(await transferFile.path(), 'utf8');
    assert.ok(transfers.startsWith('\uFEFF编号,'));
    assert.ok(transfers.trim().split('\r\n').length >= 2, 'the header and the hand-over');
    await context.close();
  });
});
