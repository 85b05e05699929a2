// E-commerce end to end: an administrator connects the demo shop and adds a product; an agent serving a
// visitor opens "📦 订单", finds the customer's order from that shop with its logistics, and sends the
// product as a card that the visitor's chat page shows.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { apiCall, loginAs, startService } from '../lib/service.mjs';
import { launchBrowser, newPage, screenshot } from '../lib/browser.mjs';
import { openWorkbench } from '../lib/workbench.mjs';

const WAIT = { timeout: 15000 };

describe('e-commerce', () => {
  let service, browser;
  before(async () => {
    service = await startService();
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
    await service?.stop();
  });

  it('an agent finds the customer order in the demo shop and sends a product card the visitor sees', async () => {
    const admin = (await loginAs(service.url, 'admin')).token;
    const shop = await apiCall(service.url, 'POST', '/platform-shops', {
      token: admin,
      body: { platform: 'mock', shop_name: '演示旗舰店', fields: {} },
    });
    assert.equal(shop.status, 201, JSON.stringify(shop.body));
    const live = await apiCall(service.url, 'POST', '/orders/mock/list', { token: admin, body: { limit: 200 } });
    assert.equal(live.status, 200, JSON.stringify(live.body));
    const order = live.body.items.find((o) => o.logistics?.traces?.length) ?? live.body.items[0];
    assert.ok(order, 'the demo shop has orders');
    const product = await apiCall(service.url, 'POST', '/products', {
      token: admin,
      body: {
        name: '成犬粮 10kg',
        sku: 'DOG-10',
        type: 'goods',
        card: { title: '成犬粮 10kg', subtitle: '鸡肉味 · 全犬种', price_fen: 19900, unit: '袋', tags: ['热销'], action: { label: '去购买' } },
      },
    });
    assert.equal(product.status, 201, JSON.stringify(product.body));

    const agent = await openWorkbench(browser, service.url, 'agent1');
    await agent.page.getByRole('combobox', { name: '坐席状态' }).selectOption('online');

    const visitor = await newPage(browser, { viewport: { width: 390, height: 844 } });
    await visitor.page.goto(`${service.url}/chat`);
    const composer = visitor.page.locator('[data-test="composer"]');
    await composer.waitFor(WAIT);
    await composer.fill('转人工');
    await composer.press('Enter');

    // The only agent online is given the conversation.
    await agent.page.getByRole('tab', { name: /进行中/ }).click();
    const row = agent.page.locator('li.row').first();
    await row.waitFor(WAIT);
    await row.click();

    // 📦 订单: the demo platform is offered; the phone finds the order; its logistics show.
    await agent.page.locator('[data-test="open-orders"]').click();
    const dialog = agent.page.locator('[data-test="order-dialog"]');
    await dialog.waitFor(WAIT);
    await dialog.getByRole('button', { name: '演示' }).waitFor(WAIT);
    await dialog.getByPlaceholder('客户手机号').fill(order.customer_phone);
    await dialog.getByRole('button', { name: '查询', exact: true }).click();
    const hit = dialog.locator('[data-test="order-row"]', { hasText: order.order_no });
    await hit.waitFor(WAIT);
    await hit.getByRole('button', { name: '物流' }).click();
    const chosen = dialog.locator('[data-test="order-chosen"]');
    await chosen.waitFor(WAIT);
    assert.match(await chosen.textContent(), new RegExp(order.order_no));
    if (order.logistics?.traces?.length) {
      await dialog.locator('[data-test="order-logistics"]').waitFor(WAIT);
      assert.match(await dialog.locator('[data-test="order-logistics"]').textContent(), new RegExp(order.logistics.tracking_no));
    }
    await screenshot(agent.page, 'commerce-order-lookup');
    await agent.page.keyboard.press('Escape');

    // 📚: the product is chosen and sent as a card with a lead-in and a remark.
    await agent.page.locator('[data-test="open-cards"]').click();
    const cards = agent.page.locator('[data-test="card-dialog"]');
    await cards.locator('[data-test="product"]', { hasText: '成犬粮 10kg' }).click();
    await cards.getByPlaceholder(/引导语/).fill('这款适合大狗');
    await cards.getByPlaceholder(/备注/).fill('饭前喂');
    await cards.getByRole('button', { name: '发送卡片' }).click();
    await cards.waitFor({ state: 'hidden', ...WAIT });
    await agent.page.locator('.msg .card', { hasText: '成犬粮 10kg' }).waitFor(WAIT);

    const card = visitor.page.locator('[data-test="product-card"]');
    await card.waitFor(WAIT);
    const text = await card.textContent();
    assert.match(text, /成犬粮 10kg/);
    assert.match(text, /¥199\/袋/);
    assert.match(text, /备注：饭前喂/);
    await visitor.page.getByText('这款适合大狗').waitFor(WAIT);
    await screenshot(visitor.page, 'commerce-card-visitor');
    await screenshot(agent.page, 'commerce-card-workbench');
    assert.deepEqual(agent.page.__dialogs ?? [], []);
    assert.deepEqual(agent.consoleErrors, []);
    await visitor.context.close();
    await agent.context.close();
  });
});
