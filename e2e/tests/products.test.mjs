// Product catalogue end to end: on a fresh demo database the order archive and the catalogue already hold the
// demo shop's orders and products; an administrator imports a product index and sees its refused row listed.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { DEMO_PASSWORD } from '../lib/service.mjs';
import { newPage, screenshot, signInAsAdmin } from '../lib/browser.mjs';
import { withServiceAndBrowser } from '../lib/suite.mjs';

const WAIT = { timeout: 15000 };

const CSV = ['商品编号,名称*,类型,副标题,价格（元）,单位,标签', 'E2E-1,冻干猫粮 2kg,商品,鸡肉配方,89.9,袋,热销|新品', 'E2E-2,坏价格,商品,,abc,,'].join('\n');

describe('product catalogue', () => {
  const ctx = {};
  withServiceAndBrowser((service, browser) => Object.assign(ctx, { service, browser }));

  it('shows the demo orders and products, and imports a product index with its refused row listed', async () => {
    const { page, consoleErrors } = await newPage(ctx.browser, { viewport: { width: 1440, height: 900 } });
    await signInAsAdmin(page, ctx.service.url, 'admin', DEMO_PASSWORD);

    // The demo shop's orders are archived on a fresh run.
    await page.goto(`${ctx.service.url}/admin/orders`);
    await page.locator('[data-test="archive-row"]').first().waitFor(WAIT);
    assert.ok((await page.locator('[data-test="archive-row"]').count()) > 0);
    await screenshot(page, 'products-demo-orders');

    // The catalogue lists the demo products.
    await page.goto(`${ctx.service.url}/admin/products`);
    await page.locator('tbody tr', { hasText: '智能保温杯 500ml' }).waitFor(WAIT);
    assert.equal(await page.locator('tbody tr').count(), 5);

    await page.locator('[data-test="open-import"]').click();
    await page.locator('[data-test="import-file"]').setInputFiles({
      name: 'products.csv',
      mimeType: 'text/csv',
      buffer: Buffer.from(CSV, 'utf8'),
    });
    await page.getByRole('button', { name: '先预览' }).click();
    const result = page.locator('[data-test="import-result"]');
    await result.getByText('预览结果，尚未写入').waitFor(WAIT);
    assert.match(await result.textContent(), /新增 1 · 更新 0/);
    assert.match(await page.locator('[data-test="import-errors"]').textContent(), /第 3 行：价格须为不小于 0 的数字（元）：abc/);
    await screenshot(page, 'products-import-preview');
    await page.getByRole('button', { name: '确认导入' }).click();
    await page.waitForFunction(() => {
      const text = document.querySelector('[data-test="import-result"]')?.textContent ?? '';
      return text.includes('新增 1 · 更新 0') && !text.includes('预览结果');
    }, null, WAIT);
    await page.getByRole('dialog', { name: '导入选品索引' }).getByRole('button', { name: '关闭' }).click();

    const row = page.locator('tbody tr', { hasText: '冻干猫粮 2kg' });
    await row.waitFor(WAIT);
    assert.match(await row.textContent(), /¥89\.90\/袋/);
    assert.match(await row.textContent(), /全部渠道/);
    assert.equal(await page.locator('tbody tr').count(), 6);
    await screenshot(page, 'products-catalogue');
    assert.deepEqual(consoleErrors, []);
    await page.context().close();
  });
});
