import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { DEMO_PASSWORD } from '../lib/service.mjs';
import { newPage, screenshot, signInAsAgent } from '../lib/browser.mjs';
import { withServiceAndBrowser } from '../lib/suite.mjs';

describe('client spine in a real browser', () => {
  let service;
  let browser;
  withServiceAndBrowser((s, b) => {
    service = s;
    browser = b;
  });

  it('"/" goes to the chat page in a plain browser', async () => {
    const { page, context } = await newPage(browser);
    await page.goto(`${service.url}/`);
    await page.waitForURL(/\/chat$/);
    assert.equal(new URL(page.url()).pathname, '/chat');
    assert.equal(await page.title(), 'Quelvo智能客服');
    await context.close();
  });

  it('the workbench without a token lands on the agent sign-in page with its redirect', async () => {
    const { page, context } = await newPage(browser);
    await page.goto(`${service.url}/agent`);
    await page.waitForURL(/\/agent\/login/);
    const url = new URL(page.url());
    assert.equal(url.pathname, '/agent/login');
    assert.equal(url.searchParams.get('redirect'), '/agent');
    await context.close();
  });

  it('a wrong password shows the service message under the button', async () => {
    const { page, context } = await newPage(browser);
    await signInAsAgent(page, service.url, 'agent1', 'not-the-password');
    const error = page.getByRole('alert');
    await error.waitFor();
    assert.equal((await error.textContent())?.trim(), '账号或密码错误');
    assert.equal(new URL(page.url()).pathname, '/agent/login');
    assert.equal(await page.evaluate(() => localStorage.getItem('qvo_token')), null);
    await context.close();
  });

  it('the demo agent signs in and lands on the workbench', async () => {
    const { page, context } = await newPage(browser);
    await page.goto(`${service.url}/agent`);
    await page.waitForURL(/\/agent\/login/);
    await page.getByPlaceholder('账号 / 手机号').fill('agent1');
    await page.getByPlaceholder('密码').fill(DEMO_PASSWORD);
    await screenshot(page, 'agent-login');
    await page.getByRole('button', { name: '登 录' }).click();
    await page.waitForURL((url) => url.pathname === '/agent');
    const stored = await page.evaluate(() => ({
      token: localStorage.getItem('qvo_token'),
      role: localStorage.getItem('qvo_role'),
      uid: localStorage.getItem('qvo_uid'),
    }));
    assert.ok(stored.token && stored.token.length >= 32);
    assert.equal(stored.role, 'agent');
    assert.match(stored.uid ?? '', /^[1-9]\d*$/);
    await context.close();
  });

  it('an administrator-only account is sent on to the admin console', async () => {
    const { page, context } = await newPage(browser);
    await signInAsAgent(page, service.url, 'root', DEMO_PASSWORD);
    await page.waitForURL((url) => url.pathname === '/admin/dashboard');
    await context.close();
  });
});
