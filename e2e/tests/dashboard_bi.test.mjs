// The BI report page against the real service: visitors of the demo tenant chat; an admin opens the
// report and sees those figures with their charts, asks a question (answered by rules: no model is
// configured), exports the CSV under the range shown, and sends the subscription, which only reaches the
// sandbox and is not called pushed.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { DEMO_PASSWORD, apiCall, loginAs } from '../lib/service.mjs';
import { newPage, screenshot, signInAsAdmin } from '../lib/browser.mjs';
import { withServiceAndBrowser } from '../lib/suite.mjs';
import { openVisitor } from '../lib/visitor.mjs';
import { until } from '../lib/wait.mjs';

const WAIT = { timeout: 15000 };

describe('BI report', () => {
  let service;
  let browser;
  withServiceAndBrowser((s, b) => {
    service = s;
    browser = b;
  });

  it('shows the figures, answers a question, exports and sends the summary', async () => {
    const rated = await openVisitor(browser, service.url, 'e2e-bi-rated');
    await rated.send({ type: 'rate', star: 5 });
    await rated.waitFor(`(f) => f.type === 'rate_ok'`);
    await rated.send({ type: 'end' });
    const human = await openVisitor(browser, service.url, 'e2e-bi-human');
    await human.send({ type: 'transfer' });
    await human.waitFor(`(f) => f.type === 'transfer_result'`);

    const admin = await loginAs(service.url, 'admin');
    await until(async () => {
      const r = await apiCall(service.url, 'GET', '/analytics/bi', { token: admin.token });
      return r.status === 200 && r.body.summary.total_sessions >= 2 && r.body.summary.rated_count >= 1;
    }, 'the conversations are counted');

    const { page, context, consoleErrors } = await newPage(browser, { viewport: { width: 1440, height: 900 }, acceptDownloads: true });
    await signInAsAdmin(page, service.url, 'admin', DEMO_PASSWORD);
    await page.goto(`${service.url}/admin/bi`);
    await page.getByRole('heading', { name: 'BI 智能报表' }).waitFor(WAIT);
    const tag = page.locator('.qvo-bi-title .qvo-tag');
    await tag.waitFor(WAIT);
    const [start, end] = (await tag.textContent()).split(' ~ ');
    const bi = (await apiCall(service.url, 'GET', `/analytics/bi?start=${start}&end=${end}`, { token: admin.token })).body;
    assert.equal(bi.range.start, start);
    const card = (label) => page.locator('.qvo-bi-figure', { hasText: label }).locator('.qvo-bi-figure-value');
    assert.equal(await card('总会话数').textContent(), String(bi.summary.total_sessions));
    assert.equal(await card('转人工率').textContent(), `${bi.summary.transfer_rate}%`);
    assert.equal(await card('平均满意度').textContent(), `${bi.summary.avg_rating.toFixed(1)}/5`);
    await page.locator('.qvo-bi-compare').first().waitFor(WAIT);
    // The charts are drawn (canvas elements inside the chart boxes).
    await page.waitForFunction(() => document.querySelectorAll('.qvo-bi-chart canvas').length >= 5, null, WAIT);
    await page.getByText(/样本不足，暂无预测|未来 7 天/).waitFor(WAIT);

    await page.getByRole('button', { name: '哪个渠道咨询量最多？' }).click();
    await page.locator('.qvo-bi-answer').waitFor(WAIT);
    assert.match(await page.locator('.qvo-bi-answer').textContent(), /咨询量最多的渠道是/);
    await page.getByText('规则摘要（未配置 AI，可追问渠道/高峰/满意度等）').waitFor(WAIT);
    await screenshot(page, 'bi-1440');

    const [download] = await Promise.all([page.waitForEvent('download'), page.getByRole('button', { name: '导出 CSV' }).click()]);
    assert.equal(download.suggestedFilename(), `BI报表_${bi.range.start}_${bi.range.end}.csv`);
    const body = await readFile(await download.path(), 'utf8');
    assert.ok(body.startsWith('\uFEFFBI 报表'), body.slice(0, 40));
    assert.ok(body.includes(`统计区间,${bi.range.start},${bi.range.end}`), body.slice(0, 200));
    assert.ok(body.includes(`总会话数,${bi.summary.total_sessions}`));

    // 7 days: the range changes and the tag follows.
    await page.getByRole('button', { name: '近7天', exact: true }).click();
    // (The tag only: the answer above may quote the 30-day range.)
    await page.waitForFunction(
      (start) => !document.querySelector('.qvo-bi-title .qvo-tag')?.textContent?.includes(start),
      `${bi.range.start} ~`,
      WAIT,
    );
    // Both quick ranges end on the tenant's today, whatever the browser's clock shows.
    assert.equal((await tag.textContent()).split(' ~ ')[1], end);

    await page.getByRole('button', { name: '报表订阅' }).click();
    const dialog = page.getByRole('dialog');
    await dialog.getByText('BI 订阅推送').waitFor(WAIT);
    await dialog.getByLabel('订阅开关').selectOption('1');
    await dialog.getByLabel('推送渠道').selectOption('email');
    await dialog.getByLabel('收件邮箱').fill('ops@example.test');
    await dialog.getByRole('button', { name: '立即发送验证' }).click();
    const result = dialog.locator('.qvo-bi-result');
    await result.waitFor(WAIT);
    assert.match(await result.textContent(), /^发送结果：未配置 SMTP 发件服务器/);
    assert.ok(await result.evaluate((el) => el.classList.contains('error')), 'a sandbox send is not shown as pushed');
    await page.setViewportSize({ width: 1280, height: 720 });
    await screenshot(page, 'bi-subscription-1280');
    const saved = await apiCall(service.url, 'GET', '/analytics/bi/report-settings', { token: admin.token });
    assert.equal(saved.body.email_to, 'ops@example.test');
    assert.deepEqual(consoleErrors, []);
    await context.close();
  });
});
