// The console's first page against the real service: visitors of the demo tenant chat (one rates and ends,
// one asks for a human, one stays with the bot); an admin signs in and lands on the dashboard showing the
// figures of those conversations; a new conversation moves the live count; the super-administrator sees
// the platform face with its ranking.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { DEMO_PASSWORD, apiCall, loginAs } from '../lib/service.mjs';
import { newPage, screenshot, signInAsAdmin } from '../lib/browser.mjs';
import { withServiceAndBrowser } from '../lib/suite.mjs';
import { openVisitor } from '../lib/visitor.mjs';
import { until } from '../lib/wait.mjs';

const WAIT = { timeout: 15000 };

const figure = (page, label) => page.locator(`[data-figure="${label}"] .qvo-dash-figure-value`);

describe('dashboard', () => {
  let service;
  let browser;
  withServiceAndBrowser((s, b) => {
    service = s;
    browser = b;
  });

  it('opens on the demo tenant figures and follows a new conversation', async () => {
    const rated = await openVisitor(browser, service.url, 'e2e-dash-rated');
    await rated.send({ type: 'rate', star: 4 });
    await rated.waitFor(`(f) => f.type === 'rate_ok'`);
    await rated.send({ type: 'end' });
    const human = await openVisitor(browser, service.url, 'e2e-dash-human');
    await human.send({ type: 'transfer' });
    await human.waitFor(`(f) => f.type === 'transfer_result'`);
    await openVisitor(browser, service.url, 'e2e-dash-bot');

    const admin = await loginAs(service.url, 'admin');
    let summary;
    await until(async () => {
      const r = await apiCall(service.url, 'GET', '/analytics/overview?days=7', { token: admin.token });
      summary = r.body.summary;
      return r.status === 200 && summary.online_sessions === 2;
    }, 'the ended conversation is counted as closed');
    assert.equal(summary.total_sessions, 3);
    assert.equal(summary.ai_rate, 100);
    assert.equal(summary.transfer_rate, 33.3);
    assert.equal(summary.avg_rating, 4);

    const { page, consoleErrors } = await newPage(browser, { viewport: { width: 1440, height: 900 } });
    await signInAsAdmin(page, service.url, 'admin', DEMO_PASSWORD);
    assert.equal(new URL(page.url()).pathname, '/admin/dashboard');
    await page.getByRole('heading', { name: '实时数据看板' }).waitFor(WAIT);
    assert.equal(await figure(page, '咨询量').textContent(), String(summary.total_sessions));
    assert.equal(await figure(page, 'AI 解决率').textContent(), `${summary.ai_rate}%`);
    assert.equal(await figure(page, '转人工率').textContent(), `${summary.transfer_rate}%`);
    assert.equal(await figure(page, '平均满意度').textContent(), String(summary.avg_rating));
    assert.equal(await figure(page, '实时在线会话').textContent(), '2');
    assert.equal(await figure(page, '未解决问题').textContent(), String(summary.miss_count));
    await page.getByText(`满意度分布（${summary.rated_count} 人评价）`).waitFor(WAIT);
    await page.getByRole('heading', { name: '近 7 天会话量与 AI 解决率' }).waitFor(WAIT);
    assert.equal(await page.locator('.qvo-dash-column').count(), 7);
    await screenshot(page, 'dashboard-tenant-1440');

    // A visitor starts a conversation: "立即刷新" shows it as live and counted.
    await openVisitor(browser, service.url, 'e2e-dashboard');
    await page.getByRole('button', { name: '立即刷新' }).click();
    await page.waitForFunction(
      (n) => document.querySelector('[data-figure="实时在线会话"] .qvo-dash-figure-value')?.textContent === String(n),
      3,
      WAIT,
    );
    assert.equal(await figure(page, '咨询量').textContent(), String(summary.total_sessions + 1));

    // The range: 30 days, one column per day.
    await page.getByLabel('统计范围').selectOption('30');
    await page.getByRole('heading', { name: '近 30 天会话量与 AI 解决率' }).waitFor(WAIT);
    await page.waitForFunction(() => document.querySelectorAll('.qvo-dash-column').length === 30, null, WAIT);
    await page.setViewportSize({ width: 1280, height: 720 });
    await screenshot(page, 'dashboard-tenant-1280');
    assert.deepEqual(consoleErrors.filter((e) => !e.includes('/analytics/suggestions')), []);
  });

  it('shows the platform face with the tenant ranking to the super-administrator', async () => {
    const { page } = await newPage(browser, { viewport: { width: 1440, height: 900 } });
    await signInAsAdmin(page, service.url, 'root', DEMO_PASSWORD);
    await page.getByRole('heading', { name: '平台运营总览' }).waitFor(WAIT);
    await page.getByRole('heading', { name: '租户活跃排行（近 7 天）' }).waitFor(WAIT);
    const rows = page.locator('.qvo-dash-ranking tbody tr');
    await rows.first().waitFor(WAIT);
    assert.match(await rows.first().textContent(), /演示企业/);
    assert.equal(await figure(page, '租户数').textContent(), '2');
    await screenshot(page, 'dashboard-platform-1440');
  });
});
