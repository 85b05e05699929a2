// The "系统设置" page end to end: an administrator changes the welcome text, the window colour and the
// launcher's corner, saves, and the widget on a tenant's own site (another origin) follows at once.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { DEMO_PASSWORD } from '../lib/service.mjs';
import { join } from 'node:path';
import { ARTIFACTS, newPage, screenshot, signInAsAdmin } from '../lib/browser.mjs';
import { startShop } from '../lib/shop.mjs';
import { withServiceAndBrowser } from '../lib/suite.mjs';

const WAIT = { timeout: 15000 };

/** Waits until the element's computed background colour is `rgb`. */
async function waitForColour(locator, rgb) {
  const deadline = Date.now() + WAIT.timeout;
  let seen = '';
  while (Date.now() < deadline) {
    seen = await locator.evaluate((el) => getComputedStyle(el).backgroundColor);
    if (seen === rgb) return;
    await new Promise((r) => setTimeout(r, 100));
  }
  assert.fail(`background ${seen}, expected ${rgb}`);
}
const WELCOME = '欢迎光临示例商城，这里是设置页刚改的欢迎语';

describe('tenant settings in a real browser', () => {
  let service;
  let browser;
  withServiceAndBrowser((s, b) => {
    service = s;
    browser = b;
  });

  it('welcome text, colour and position saved on the settings page reach the widget on a foreign site', async () => {
    const { page, context, consoleErrors } = await newPage(browser);
    await signInAsAdmin(page, service.url, 'admin', DEMO_PASSWORD);
    await page.goto(`${service.url}/admin/settings`);
    const welcome = page.getByTestId('welcome');
    await welcome.waitFor(WAIT);
    await page.getByText('加载中…').waitFor({ state: 'detached', ...WAIT });
    assert.equal(await page.getByTestId('settings-load-error').count(), 0);
    await screenshot(page, 'settings-1440');
    await page.evaluate(() => document.querySelector('[data-testid="llm-section"]').scrollIntoView({ block: 'start' }));
    await screenshot(page, 'settings-1440-providers');
    await page.getByTestId('oss-test').click();
    await page.getByTestId('oss-test-outcome').getByText('未配置自有 OSS', { exact: false }).waitFor(WAIT);
    await page.evaluate(() => document.querySelector('[data-testid="sensitive-section"]').scrollIntoView({ block: 'start' }));
    await screenshot(page, 'settings-1440-bottom');

    await welcome.fill(WELCOME);
    await page.locator('[data-preset="科技紫"]').click();
    await page.locator('[data-testid="widget-position"] [data-position="top-left"]').click();
    assert.equal(await page.getByTestId('widget-color').inputValue(), '#7c3aed');
    // The live preview follows the form before anything is saved.
    const panelStyle = await page.getByTestId('preview-panel').getAttribute('style');
    assert.match(panelStyle, /left: 14px/);
    assert.match(panelStyle, /top: 60px/);
    await page.getByTestId('widget-section').screenshot({ path: join(ARTIFACTS, 'settings-widget-section.png') });

    await page.getByTestId('save-all').click();
    await page.getByText('已保存', { exact: true }).waitFor(WAIT);

    // Reloaded, the page shows what was typed.
    await page.reload();
    await page.getByTestId('welcome').waitFor(WAIT);
    await page.getByText('加载中…').waitFor({ state: 'detached', ...WAIT });
    assert.equal(await page.getByTestId('welcome').inputValue(), WELCOME);
    assert.equal(await page.getByTestId('widget-color').inputValue(), '#7c3aed');
    assert.equal(await page.getByTestId('widget-bg-color').inputValue(), '#faf5ff');
    assert.equal(
      await page.locator('[data-testid="widget-position"] [data-position="top-left"]').getAttribute('aria-pressed'),
      'true',
    );
    await page.setViewportSize({ width: 1280, height: 720 });
    await screenshot(page, 'settings-1280');
    await page.getByTestId('widget-section').scrollIntoViewIfNeeded();
    await screenshot(page, 'settings-1280-widget');
    assert.deepEqual(consoleErrors, []);
    await context.close();

    // The tenant's own site, another origin: the widget takes the saved colour, corner and welcome.
    const shop = await startShop(service.url);
    try {
      const visitor = await newPage(browser);
      await visitor.page.goto(shop.url);
      const launcher = visitor.page.locator('#qvo-launcher');
      await launcher.waitFor(WAIT);
      // The widget lives in a shadow root; the locator reaches into it.
      await waitForColour(launcher, 'rgb(124, 58, 237)');
      const place = await launcher.evaluate((el) => {
        const r = el.getBoundingClientRect();
        return { left: Math.round(r.left), top: Math.round(r.top) };
      });
      assert.deepEqual(place, { left: 24, top: 24 });
      await launcher.click();
      await visitor.page.frameLocator('#qvo-frame').getByText(WELCOME).waitFor(WAIT);
      await screenshot(visitor.page, 'settings-widget-on-shop');
      assert.deepEqual(visitor.consoleErrors, []);
      await visitor.context.close();
    } finally {
      await shop.close();
    }
  });
});
