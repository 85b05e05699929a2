// Money roads in a real browser: a company registers on the public page, pays its first order in the
// sandbox cashier, signs in and sees its plan in the member center; "忘记密码？" resets a password with
// the code that arrives at a local SMTP sink.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:net';
import { startService, loginAs } from '../lib/service.mjs';
import { launchBrowser, newPage, screenshot, signInAsAdmin } from '../lib/browser.mjs';
import { until } from '../lib/wait.mjs';

/** A minimal SMTP receiver on a loopback port: keeps every message's raw text. */
function startSmtpSink() {
  const messages = [];
  const server = createServer((socket) => {
    let buffer = '';
    let inData = false;
    let data = '';
    socket.write('220 sink.test ESMTP\r\n');
    socket.on('data', (chunk) => {
      buffer += chunk.toString('utf8');
      let at;
      while ((at = buffer.indexOf('\r\n')) >= 0) {
        const line = buffer.slice(0, at);
        buffer = buffer.slice(at + 2);
        if (inData) {
          if (line === '.') {
            inData = false;
            messages.push(data);
            data = '';
            socket.write('250 queued\r\n');
          } else data += `${line.startsWith('..') ? line.slice(1) : line}\n`;
          continue;
        }
        const verb = line.slice(0, 4).toUpperCase();
        if (verb === 'EHLO' || verb === 'HELO') socket.write('250 sink.test\r\n');
        else if (verb === 'DATA') {
          inData = true;
          socket.write('354 go ahead\r\n');
        } else if (verb === 'QUIT') socket.end('221 bye\r\n');
        else socket.write('250 ok\r\n');
      }
    });
    socket.on('error', () => {});
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => resolve({ port: server.address().port, messages, close: () => server.close() }));
  });
}

/** The text of a message whose body may be Base64 encoded. */
function bodyText(raw) {
  const [, ...rest] = raw.split(/\n\n/);
  const body = rest.join('\n\n');
  const compact = body.replace(/\s+/g, '');
  if (/^[A-Za-z0-9+/=]+$/.test(compact)) return Buffer.from(compact, 'base64').toString('utf8');
  return body;
}

describe('registration, payment, member center and password recovery', () => {
  let service;
  let browser;
  let sink;
  before(async () => {
    sink = await startSmtpSink();
    service = await startService({ args: ['--smtp-url', `smtp://127.0.0.1:${sink.port}`, '--smtp-from', 'noreply@quelvo.test'] });
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
    await service?.stop();
    sink?.close();
  });

  it('a company registers, pays in the sandbox, signs in and sees its plan in the member center', async () => {
    const { page, context } = await newPage(browser, { viewport: { width: 1440, height: 900 } });
    await page.goto(`${service.url}/admin/login`);
    await page.getByRole('link', { name: '还没有账号？去注册' }).click();
    await page.waitForURL((u) => u.pathname === '/register');
    await page.getByLabel('企业名称').fill('星河贸易');
    await page.getByLabel('管理员账号').fill('xinghe');
    await page.getByLabel('密码', { exact: true }).fill('xinghe-pass-1');
    await page.getByLabel('联系人').fill('李经理');
    await page.getByLabel('管理员邮箱').fill('boss@xinghe.test');
    const submit = page.getByRole('button', { name: '注册并开通' });
    await page.locator('.plan', { hasText: '标准版' }).click();
    await page.getByRole('button', { name: /微信支付/ }).click();
    await screenshot(page, 'billing-register-form');
    await submit.click();

    await page.getByText('第二步：支付开通').waitFor();
    await page.getByAltText('微信支付二维码').waitFor();
    await page.getByText('金额：¥99.00（1 个月）').waitFor();
    await screenshot(page, 'billing-register-pay');

    // The payer opens the cashier and pays; the registration page sees it by polling.
    const [cashier] = await Promise.all([context.waitForEvent('page'), page.getByRole('button', { name: '打开微信支付' }).click()]);
    await cashier.waitForLoadState();
    await cashier.getByRole('button', { name: '确认支付' }).click();
    await cashier.getByText('支付成功').waitFor();
    await page.getByText('✅ 支付成功，服务已开通').waitFor({ timeout: 15000 });
    await screenshot(page, 'billing-register-paid');

    await page.getByRole('link', { name: '进入管理后台' }).click();
    await page.waitForURL((u) => u.pathname === '/admin/login');
    await signInAsAdmin(page, service.url, 'xinghe', 'xinghe-pass-1');
    await page.goto(`${service.url}/member`);
    await page.getByText('星河贸易', { exact: false }).first().waitFor();
    assert.equal((await page.locator('.plan-name').textContent()).trim(), '标准版');
    assert.equal((await page.locator('.status').textContent()).trim(), '已开通');
    await screenshot(page, 'billing-member-center');
    await context.close();
  });

  it('"忘记密码？" resets the password with the code that arrives by e-mail', async () => {
    const { page, context } = await newPage(browser, { viewport: { width: 1280, height: 720 } });
    await page.goto(`${service.url}/admin/login`);
    await page.getByRole('link', { name: '忘记密码？' }).click();
    await page.waitForURL((u) => u.pathname === '/forgot-password');
    await page.getByRole('tab', { name: '邮箱找回' }).click();
    await page.getByLabel('账号').fill('boss@xinghe.test');
    await page.getByRole('button', { name: '获取验证码' }).click();
    await page.getByText('验证码已发送', { exact: false }).waitFor();
    await page.getByRole('button', { name: /s 后重发/ }).waitFor();

    const mail = await until(() => sink.messages.find((m) => m.includes('boss@xinghe.test')), 'the recovery mail', 15000);
    const code = /验证码 (\d{6})/.exec(bodyText(mail))?.[1];
    assert.ok(code, 'a six-digit code in the mail');
    await page.getByLabel('验证码', { exact: true }).fill(code);
    await page.getByLabel('新密码').fill('renewed-pass-9');
    await page.getByRole('button', { name: '重置密码' }).click();
    await page.getByText('密码已重置，请使用新密码登录。').waitFor();
    await screenshot(page, 'billing-forgot-password');
    const answer = await loginAs(service.url, 'xinghe', 'renewed-pass-9');
    assert.equal(answer.role, 'admin');
    await context.close();
  });
});
