// Tenant settings reach a foreign site's widget at once, and a visitor's question that the knowledge does
// not answer gets the language model's answer (a local OpenAI-compatible server standing in for it).
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { apiCall, loginAs, startService } from '../lib/service.mjs';
import { listenLocal, startShop } from '../lib/shop.mjs';
import { launchBrowser, newPage, screenshot } from '../lib/browser.mjs';

const WAIT = { timeout: 15000 };
const MODEL_ANSWER = '火星暂不支持配送，我们会在开通后第一时间通知您。';

/** OpenAI-compatible chat completions; records every prompt. */
function startModel(prompts) {
  return listenLocal((req, res) => {
    let body = '';
    req.on('data', (chunk) => (body += chunk));
    req.on('end', () => {
      if (req.method !== 'POST' || req.url !== '/v1/chat/completions') return res.writeHead(404).end();
      prompts.push({ auth: req.headers.authorization, body: JSON.parse(body) });
      res.writeHead(200, { 'Content-Type': 'application/json' });
      res.end(JSON.stringify({ choices: [{ index: 0, message: { role: 'assistant', content: MODEL_ANSWER } }] }));
    });
  });
}

describe('tenant settings and the language model', () => {
  let service, browser, model, shop;
  const prompts = [];

  before(async () => {
    model = await startModel(prompts);
    service = await startService({
      args: ['--llm-base-url', `${model.url}/v1`, '--llm-model', 'e2e-model', '--outbound-allow', '127.0.0.1/32'],
    });
    shop = await startShop(service.url);
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
    await shop?.close();
    await service?.stop();
    await model?.close();
  });

  it('the widget follows saved settings and an unknown question gets the model answer', async () => {
    const { token } = await loginAs(service.url, 'admin');
    const settings = [
      ['welcome_zh', '欢迎来到示例商城！'],
      ['widget_primary_color', '#059669'],
      ['widget_position', 'top-left'],
      ['kb_miss_handoff', '1'],
    ].map(([key, value]) => ({ key, value }));
    const saved = await apiCall(service.url, 'PUT', '/admin/settings', { token, body: settings });
    assert.equal(saved.status, 200, JSON.stringify(saved.body));

    const { page } = await newPage(browser, { viewport: { width: 1440, height: 900 } });
    await page.goto(shop.url);
    const launcher = page.locator('#qvo-launcher');
    await launcher.waitFor(WAIT);
    // The saved colour and corner reach the launcher on the foreign page.
    // (the launcher sits in the widget's shadow root, which locators pierce)
    let colour = '';
    for (const deadline = Date.now() + WAIT.timeout; Date.now() < deadline; await page.waitForTimeout(100)) {
      colour = await launcher.evaluate((el) => getComputedStyle(el).backgroundColor);
      if (colour === 'rgb(5, 150, 105)') break;
    }
    assert.equal(colour, 'rgb(5, 150, 105)');
    const box = await launcher.boundingBox();
    assert.ok(box.x < 200 && box.y < 200, `launcher at ${box.x},${box.y}`);

    await launcher.click();
    const chat = page.frameLocator('#qvo-frame');
    await chat.getByText('欢迎来到示例商城！').first().waitFor(WAIT);
    const composer = chat.locator('[data-test="composer"]');
    await composer.fill('火星上的重力有多大');
    await composer.press('Enter');
    await chat.locator('.qv-msg.ai', { hasText: MODEL_ANSWER }).waitFor(WAIT);
    await screenshot(page, 'settings-widget-model-answer');

    assert.equal(prompts.length, 1);
    assert.equal(prompts[0].body.model, 'e2e-model');
    assert.ok(JSON.stringify(prompts[0].body.messages).includes('火星上的重力有多大'));
  });
});
