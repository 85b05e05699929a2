// Knowledge templates against the real service: a built-in template previewed and imported; a tenant's own
// template submitted, approved on the platform's review page, then seen and imported by another tenant from
// the knowledge page's template dialog, which also saves and submits that tenant's own template.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { DEMO_PASSWORD } from '../lib/service.mjs';
import { newPage, screenshot, signInAsAdmin } from '../lib/browser.mjs';
import { withServiceAndBrowser } from '../lib/suite.mjs';

const WAIT = { timeout: 15000 };

describe('template market and review', () => {
  let service;
  let browser;
  withServiceAndBrowser((s, b) => {
    service = s;
    browser = b;
  });

  it('imports a built-in template and shares an own template through the review', async () => {
    const admin = await newPage(browser, { viewport: { width: 1440, height: 900 } });
    const page = admin.page;
    page.on('dialog', (d) => assert.fail(`browser dialog: ${d.message()}`));
    await signInAsAdmin(page, service.url, 'admin', DEMO_PASSWORD);
    await page.goto(`${service.url}/admin/template-market`);
    await page.getByRole('heading', { name: '模板市场' }).waitFor(WAIT);
    await page.getByText('酒店民宿知识包').waitFor(WAIT);
    const hotel = page.locator('.tpl', { hasText: '酒店民宿知识包' });
    await hotel.getByRole('button', { name: '预览内容' }).click();
    await page.getByText('仅展示前 8 条示例，共 14 条').waitFor(WAIT);
    await screenshot(page, 'template-preview-1440');
    await page.getByRole('button', { name: '一键导入到本租户' }).click();
    await page.getByRole('button', { name: '确定' }).click();
    await page.getByText('导入完成：新增 14 条，跳过重复 0 条，新增分类 4 个').waitFor(WAIT);

    await page.getByRole('tab', { name: /我的模板/ }).click();
    await page.getByPlaceholder('模板名称（将当前知识库保存为模板）').fill('演示酒店知识包');
    await page.getByPlaceholder('行业（可选）').fill('酒店住宿');
    await page.getByRole('button', { name: '保存我的模板' }).click();
    const mine = page.locator('.tpl', { hasText: '演示酒店知识包' });
    await mine.getByText('未发布').waitFor(WAIT);
    await mine.getByRole('button', { name: '提交上架申请' }).click();
    await mine.getByText('待平台审核').waitFor(WAIT);
    await screenshot(page, 'template-mine-1440');
    await page.setViewportSize({ width: 1280, height: 720 });
    await page.getByRole('tab', { name: /行业模板/ }).click();
    await screenshot(page, 'template-market-1280');

    const root = await newPage(browser, { viewport: { width: 1440, height: 900 } });
    root.page.on('dialog', (d) => assert.fail(`browser dialog: ${d.message()}`));
    await signInAsAdmin(root.page, service.url, 'root', DEMO_PASSWORD);
    await root.page.goto(`${service.url}/admin/template-review`);
    const row = root.page.locator('tbody tr', { hasText: '演示酒店知识包' });
    await row.waitFor(WAIT);
    await screenshot(root.page, 'template-review-1440');
    await row.getByRole('button', { name: '查看内容' }).click();
    await root.page.getByText(/共 20 条，以下为前 20 条/).waitFor(WAIT);
    await root.page.getByRole('button', { name: '审核通过并上架' }).click();
    await root.page.getByRole('button', { name: '确定' }).click();
    await root.page.getByText('已通过并上架').waitFor(WAIT);
    await root.page.setViewportSize({ width: 1280, height: 720 });
    await root.page.getByRole('button', { name: '全部' }).click();
    await root.page.locator('tbody tr', { hasText: '演示酒店知识包' }).getByText('已上架').waitFor(WAIT);
    await screenshot(root.page, 'template-review-1280');

    const other = await newPage(browser, { viewport: { width: 1440, height: 900 } });
    await signInAsAdmin(other.page, service.url, 'admin2', DEMO_PASSWORD);
    await other.page.goto(`${service.url}/admin/template-market`);
    await other.page.getByRole('tab', { name: /共享市场（1）/ }).click();
    const shared = other.page.locator('.tpl', { hasText: '演示酒店知识包' });
    await shared.getByText(/演示企业/).waitFor(WAIT);
    await screenshot(other.page, 'template-shared-1440');

    // the knowledge page's template dialog: the shared template imported, an own one saved and submitted
    other.page.on('dialog', (d) => assert.fail(`browser dialog: ${d.message()}`));
    await other.page.goto(`${service.url}/admin/knowledge`);
    await other.page.getByRole('heading', { name: '知识库管理' }).waitFor(WAIT);
    await other.page.getByRole('button', { name: '行业模板' }).click();
    const dialog = other.page.getByRole('dialog', { name: '模板市场' });
    await dialog.getByText('内置行业模板 + 全平台共享模板，一键导入；也可把当前知识库保存为模板发布分享').waitFor(WAIT);
    await dialog.getByText('酒店民宿知识包').waitFor(WAIT);
    await dialog.getByRole('tab', { name: '共享' }).click();
    const sharedRow = dialog.locator('.row', { hasText: '演示酒店知识包' });
    await sharedRow.getByText(/酒店住宿 · 演示企业/).waitFor(WAIT);
    await screenshot(other.page, 'knowledge-template-dialog-1440');
    await sharedRow.getByRole('button', { name: '导入' }).click();
    await other.page.getByText('确认导入「演示酒店知识包」共享模板（20 条知识）？已存在的条目会自动跳过。').waitFor(WAIT);
    await other.page.getByRole('button', { name: '确定' }).click();
    await other.page.getByText(/导入完成：新增 (19|20) 条/).waitFor(WAIT);
    await dialog.waitFor({ state: 'detached', ...WAIT });

    await other.page.setViewportSize({ width: 1280, height: 720 });
    await other.page.getByRole('button', { name: '行业模板' }).click();
    await dialog.getByRole('tab', { name: '我的' }).click();
    await dialog.getByText('暂无自定义模板').waitFor(WAIT);
    await dialog.getByRole('button', { name: '把当前知识库保存为模板' }).click();
    const save = other.page.getByRole('dialog', { name: '保存知识库模板' });
    await save.getByPlaceholder('如：电商售前售后知识包').fill('第二企业知识包');
    await save.getByPlaceholder('如：电商零售').fill('酒店住宿');
    await screenshot(other.page, 'knowledge-template-save-1280');
    await save.getByRole('button', { name: '保存', exact: true }).click();
    await save.waitFor({ state: 'detached', ...WAIT });
    const ownRow = dialog.locator('.row', { hasText: '第二企业知识包' });
    await ownRow.getByText('未发布').waitFor(WAIT);
    await ownRow.getByRole('button', { name: '发布' }).click();
    await ownRow.getByText('待平台审核').waitFor(WAIT);
    await screenshot(other.page, 'knowledge-template-mine-1280');
    await dialog.getByRole('button', { name: '关闭', exact: true }).last().click();
    await dialog.waitFor({ state: 'detached', ...WAIT });

    assert.deepEqual([...admin.consoleErrors, ...root.consoleErrors, ...other.consoleErrors], []);
    await Promise.all([admin.context.close(), root.context.close(), other.context.close()]);
  });
});
