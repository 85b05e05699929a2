// Integrations end to end: an administrator issues an open-platform application (its secret shown once) and
// calls the open interface with it; then adds a signed webhook, and a visitor's message reaches a local
// receiver (allowed by the operator's outbound configuration) as a delivery whose signature the test checks.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { createHmac } from 'node:crypto';
import { DEMO_PASSWORD, loginAs, apiCall, startService } from '../lib/service.mjs';
import { listenLocal } from '../lib/shop.mjs';
import { launchBrowser, newPage, screenshot, signInAsAdmin } from '../lib/browser.mjs';
import { openVisitor } from '../lib/visitor.mjs';
import { until } from '../lib/wait.mjs';

const WAIT = { timeout: 15000 };
const SECRET = 'e2e-webhook-secret';

describe('integrations', () => {
  let service, browser, receiver;
  const received = [];
  before(async () => {
    receiver = await listenLocal((req, res) => {
      let body = '';
      req.on('data', (c) => (body += c));
      req.on('end', () => {
        received.push({ headers: req.headers, body });
        res.writeHead(200, { 'Content-Type': 'text/plain' });
        res.end('ok');
      });
    });
    service = await startService({ args: ['--outbound-allow', '127.0.0.1/32'] });
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
    await service?.stop();
    await receiver?.close();
  });

  it('issues an application whose secret is shown once and calls the open interface with it', async () => {
    const { page, context, consoleErrors } = await newPage(browser, { viewport: { width: 1440, height: 900 } });
    await signInAsAdmin(page, service.url, 'admin', DEMO_PASSWORD);
    await page.goto(`${service.url}/admin/openplatform`);
    await page.getByText('暂无应用，点击「创建应用」签发凭证').waitFor(WAIT);
    await page.locator('[data-test=add-app]').click();
    await page.locator('[data-test=app-name]').fill('ERP 订单查询');
    await page.locator('[data-test=app-save]').click();
    await page.locator('[data-test=credential]').waitFor(WAIT);
    const appId = (await page.locator('[data-test=cred-app-id]').textContent()).trim();
    const secret = (await page.locator('[data-test=cred-secret]').textContent()).trim();
    assert.match(appId, /^ap_/);
    assert.match(secret, /^sk_/);
    await screenshot(page, 'integrations-credential');
    await page.locator('[data-test=cred-done]').click();
    await page.locator('[data-test=app-row]').first().waitFor(WAIT);
    assert.equal(await page.getByText(secret).count(), 0, 'the secret is gone once the dialog closed');

    // The credential works on the open interface, and the call is counted on the page.
    const r = await fetch(`${service.url}/api/openapi/sessions`, { headers: { 'X-App-Id': appId, 'X-App-Secret': secret } });
    assert.equal(r.status, 200);
    const wrong = await fetch(`${service.url}/api/openapi/sessions`, { headers: { 'X-App-Id': appId, 'X-App-Secret': 'nope' } });
    assert.equal(wrong.status, 401);
    await page.reload();
    await page.getByText('1 / 10000').waitFor(WAIT);

    // The documentation shows the interfaces with samples that carry no secret.
    await page.getByRole('button', { name: '接口文档' }).click();
    await page.getByText('开放平台接口文档').waitFor(WAIT);
    const sample = await page.locator('pre.integ-code').first().textContent();
    assert.ok(sample.includes('<App Secret>'), sample);
    await screenshot(page, 'integrations-docs');
    await page.keyboard.press('Escape');
    await context.close();
    assert.deepEqual(consoleErrors, []);
  });

  it('delivers a visitor message to a signed webhook that the receiver verifies', async () => {
    const { page, context, consoleErrors } = await newPage(browser, { viewport: { width: 1280, height: 720 } });
    await signInAsAdmin(page, service.url, 'admin', DEMO_PASSWORD);
    await page.goto(`${service.url}/admin/webhooks`);
    await page.getByText('暂无配置，点击右上角「新增回调」接入').waitFor(WAIT);
    await page.locator('[data-test=add-webhook]').click();
    await page.locator('[data-test=wh-name]').fill('ERP 回调');
    await page.locator('[data-test=wh-url]').fill(`${receiver.url}/hook`);
    await page.locator('[data-test=wh-secret]').fill(SECRET);
    // A reserved header is refused on the page; correcting it lets the form save.
    await page.locator('[data-test=wh-headers]').fill('{"X-Quelvo-Event":"x"}');
    await page.locator('[data-test=wh-save]').click();
    await page.getByText('不可覆盖平台保留头 X-Quelvo-Event').waitFor(WAIT);
    await page.locator('[data-test=wh-headers]').fill('{"Authorization":"Bearer erp"}');
    await page.locator('[data-test=wh-save]').click();
    await page.locator('[data-test=webhook-row]').first().waitFor(WAIT);
    await page.locator('[data-test=webhook-row]').getByText('全部事件').waitFor(WAIT);

    // The stored secret is never sent back to the page.
    const { token } = await loginAs(service.url, 'admin');
    const list = await apiCall(service.url, 'GET', '/webhooks', { token });
    assert.ok(!JSON.stringify(list.body).includes(SECRET));

    const visitor = await openVisitor(browser, service.url, 'e2e-webhook');
    await visitor.send({ type: 'message', content: '你好，我想查询订单' });
    const delivery = await until(
      () => received.find((d) => d.headers['x-quelvo-event'] === 'message.received'),
      'a message.received delivery',
      20000,
    );
    const ts = delivery.headers['x-quelvo-timestamp'];
    const expected = 'sha256=' + createHmac('sha256', SECRET).update(`${ts}.${delivery.body}`).digest('hex');
    assert.equal(delivery.headers['x-quelvo-signature'], expected);
    assert.equal(delivery.headers.authorization, 'Bearer erp');
    const payload = JSON.parse(delivery.body);
    assert.equal(payload.id, delivery.headers['x-quelvo-delivery']);
    assert.equal(payload.data.session_id, visitor.sessionId);
    await visitor.context.close();

    // The page shows the delivery in its log and the statistics.
    await page.reload();
    await page.locator('[data-test=delivery-row]').first().waitFor(WAIT);
    await page.locator('[data-test=delivery-row]').getByText('收到客户消息').first().waitFor(WAIT);
    await screenshot(page, 'integrations-webhooks');
    await context.close();
    assert.deepEqual(consoleErrors, []);
  });
});
