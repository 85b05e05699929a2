// The knowledge pages against the real service: an admin imports a CSV file, a visitor's paraphrased
// question is answered from it; an unanswered question shows up as a miss, becomes an entry that the admin
// completes, and answers the next visitor; categories are renamed with their entries.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { DEMO_PASSWORD } from '../lib/service.mjs';
import { newPage, screenshot, signInAsAdmin } from '../lib/browser.mjs';
import { withServiceAndBrowser } from '../lib/suite.mjs';
import { openVisitor } from '../lib/visitor.mjs';

const WAIT = { timeout: 15000 };

async function ask(browser, base, text) {
  const visitor = await openVisitor(browser, base, 'e2e-kb');
  await visitor.send({ type: 'message', content: text });
  const answer = await visitor.waitFor(`(f) => f.type === 'message' && f.sender === 'ai'`);
  await visitor.context.close();
  return answer.content;
}

describe('knowledge base page', () => {
  let service;
  let browser;
  withServiceAndBrowser((s, b) => {
    service = s;
    browser = b;
  });

  it('imports a CSV file, answers from it and turns a miss into an entry', async () => {
    const { page, context, consoleErrors } = await newPage(browser, { viewport: { width: 1440, height: 900 } });
    page.on('dialog', (d) => {
      void d.dismiss();
      assert.fail(`browser dialog: ${d.message()}`);
    });
    await signInAsAdmin(page, service.url, 'admin', DEMO_PASSWORD);
    await page.goto(`${service.url}/admin/knowledge`);
    await page.getByRole('heading', { name: '知识库管理' }).waitFor(WAIT);
    await page.getByText('退货政策').first().waitFor(WAIT);

    // a CSV file in GBK would be the same; this one is UTF-8 with a byte-order mark and a quoted multi-line cell
    const dir = mkdtempSync(join(tmpdir(), 'qvo-kb-'));
    const file = join(dir, 'kb.csv');
    writeFileSync(
      file,
      '\uFEFF问题,答案,分类\n' +
        '"会员积分怎么用\n积分能抵现吗",积分可在结算时抵扣现金，100 积分抵 1 元。,会员权益\n' +
        '几点开门,重复的问法,售前咨询\n' +
        ',缺少问题的行,会员权益\n',
    );
    await page.locator('[data-test="csv-input"]').setInputFiles(file);
    await page.getByText('导入成功 1 条，新增分类 1 个').waitFor(WAIT);
    const report = page.getByRole('dialog', { name: '导入结果' });
    await report.getByText('新增 1 条，跳过重复 1 条，失败 1 条').waitFor(WAIT);
    await report.getByText('缺少问题').waitFor(WAIT);
    await screenshot(page, 'knowledge-import-1440');
    await report.getByRole('button', { name: '知道了' }).click();

    // a visitor asks in other words
    assert.match(await ask(browser, service.url, '我的积分可以抵现金吗'), /100 积分抵 1 元/);

    // an unanswered question becomes a miss; resolved without a reference it is a disabled entry
    const fallback = await ask(browser, service.url, '你们支持以旧换新吗');
    assert.match(fallback, /转人工/);
    await page.reload();
    const missRow = page.locator('tr', { hasText: '你们支持以旧换新吗' });
    await missRow.getByText('（无参考，转为知识后为待补充答案）').waitFor(WAIT);
    await missRow.getByRole('button', { name: '转为知识' }).click();
    await page.getByText('已转为知识（无参考答案，已停用，请补充答案后启用）').waitFor(WAIT);
    assert.match(await ask(browser, service.url, '以旧换新支持吗'), /转人工/);

    // the admin writes the answer and enables the entry; the next visitor gets it
    await page.getByLabel('搜索').fill('以旧换新');
    const entries = page.getByRole('table', { name: '问答知识' });
    const entryRow = entries.locator('tbody tr', { hasText: '待补充答案' });
    await entryRow.waitFor(WAIT);
    await entryRow.getByRole('button', { name: '编辑' }).click();
    await page.getByPlaceholder('输入标准答案').fill('支持以旧换新，旧机可折价 50-500 元。');
    await page.getByRole('button', { name: '保存', exact: true }).click();
    await page.getByText('已保存').waitFor(WAIT);
    await entries.locator('tbody tr', { hasText: '旧机可折价' }).getByRole('button', { name: '启用' }).click();
    await entries.locator('tbody tr', { hasText: '旧机可折价' }).getByText('启用', { exact: true }).waitFor(WAIT);
    assert.match(await ask(browser, service.url, '以旧换新支持吗？'), /旧机可折价/);

    await page.getByRole('button', { name: '清除筛选 ×' }).click();
    await page.getByText('退货政策').first().waitFor(WAIT);
    await screenshot(page, 'knowledge-1440');
    await page.setViewportSize({ width: 1280, height: 720 });
    await screenshot(page, 'knowledge-1280');

    // categories: the renamed one carries its entries
    await page.getByRole('button', { name: '分类管理' }).click();
    await page.getByRole('heading', { name: '知识分类', exact: true }).waitFor(WAIT);
    const row = page.locator('tbody tr', { hasText: '售后问题' });
    await row.getByText('3 条').waitFor(WAIT);
    await row.getByRole('button', { name: '编辑' }).click();
    await page.getByPlaceholder('如：售后政策').fill('售后政策');
    await page.getByRole('button', { name: '保存', exact: true }).click();
    await page.locator('tbody tr', { hasText: '售后政策' }).getByText('3 条').waitFor(WAIT);
    await screenshot(page, 'knowledge-categories-1280');
    await page.setViewportSize({ width: 1440, height: 900 });
    await screenshot(page, 'knowledge-categories-1440');

    // suggestions: the same unanswered question twice becomes one suggestion, applied into the knowledge
    assert.match(await ask(browser, service.url, '可以开分店加盟吗'), /转人工/);
    assert.match(await ask(browser, service.url, '加盟开分店可以吗'), /转人工/);
    await page.goto(`${service.url}/admin/suggestions`);
    await page.getByRole('heading', { name: '知识库优化建议' }).waitFor(WAIT);
    await page.getByRole('button', { name: '立即分析' }).click();
    await page.getByText('本次分析生成 1 条新建议').waitFor(WAIT);
    const suggestion = page.locator('tbody tr', { hasText: '加盟' });
    await suggestion.getByText('（无，应用后为待补充答案）').waitFor(WAIT);
    await screenshot(page, 'suggestions-1440');
    await page.setViewportSize({ width: 1280, height: 720 });
    await screenshot(page, 'suggestions-1280');
    await suggestion.getByRole('button', { name: '应用（写入知识库）' }).click();
    await page.getByText('已写入知识库（无候选答案，条目已停用，请补充答案后启用）').waitFor(WAIT);
    await page.getByText('暂无pending建议').waitFor(WAIT);

    assert.deepEqual(consoleErrors, []);
    await context.close();
  });
});
