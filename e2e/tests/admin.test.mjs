import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { DEMO_PASSWORD, apiCall, loginAs } from '../lib/service.mjs';
import { newPage, screenshot, signInAsAdmin } from '../lib/browser.mjs';
import { withServiceAndBrowser } from '../lib/suite.mjs';
import { solidPng } from '../lib/png.mjs';

// A real 8×8 PNG (the service decides the type from the content, not from the name).
const pngImage = () => solidPng(8, [79, 70, 229]);

const menuGroup = (page, title) => page.locator(`nav[aria-label="管理菜单"] button[title="${title}"]`);

async function openMenuItem(page, groupTitle, label) {
  await menuGroup(page, groupTitle).click();
  await page.locator('nav[aria-label="管理菜单"]').getByRole('link', { name: label, exact: true }).click();
}

describe('admin console in a real browser', () => {
  let service;
  let browser;
  withServiceAndBrowser((s, b) => {
    service = s;
    browser = b;
  });

  it('the demo administrator manages agents, groups and quick replies, then signs out', async () => {
    const { page, context, consoleErrors } = await newPage(browser);
    // The console asks and reports in its own dialogs and toasts; a browser dialog is a fault.
    const browserDialogs = [];
    page.on('dialog', (d) => {
      browserDialogs.push(`${d.type()}: ${d.message()}`);
      void d.dismiss();
    });
    const toast = (text) => page.getByRole('status').filter({ hasText: text });

    await page.goto(`${service.url}/admin/login`);
    await screenshot(page, 'admin-login');
    await signInAsAdmin(page, service.url, 'admin', DEMO_PASSWORD);
    assert.equal(await menuGroup(page, '平台管理（SaaS）').count(), 0);
    assert.equal(await menuGroup(page, '客户运营').count(), 1);

    // --- agents: create one, give it an avatar
    await openMenuItem(page, '客户运营', '座席管理');
    await page.waitForURL((url) => url.pathname === '/admin/agents');
    await page.getByText('agent1', { exact: true }).waitFor();
    await page.getByRole('button', { name: '添加座席' }).click();
    // nothing is called wrong before it was touched; a field that was left shows its error
    const formError = page.getByRole('dialog', { name: '添加座席' }).locator('.qvo-error');
    assert.equal(await formError.textContent(), '');
    await screenshot(page, 'admin-agent-form-open');
    await page.getByPlaceholder('账号（登录名，全平台唯一）').fill('e');
    await page.getByPlaceholder('账号（登录名，全平台唯一）').press('Tab');
    assert.equal(await formError.textContent(), '账号至少 2 个字符');
    await screenshot(page, 'admin-agent-form-touched');
    await page.getByPlaceholder('账号（登录名，全平台唯一）').fill('e2e_agent');
    await page.getByPlaceholder('初始密码（至少 6 位）').fill('Start-123456');
    await page.getByPlaceholder('昵称（客户看到的客服名）').fill('小测');
    await page.getByPlaceholder('手机号（必填，全平台唯一）').fill('13912345678');
    await page.getByRole('button', { name: '创建' }).click();
    await toast('座席「小测」已创建').waitFor();
    const row = page.locator('tr', { has: page.getByText('e2e_agent', { exact: true }) });
    await row.waitFor();
    assert.match(await row.locator('td').nth(8).textContent(), /已启用\s*停用/);
    await screenshot(page, 'admin-agent-created');
    await row.locator('input[type=file]').setInputFiles({ name: 'face.png', mimeType: 'image/png', buffer: pngImage() });
    await row.locator('img').waitFor();
    const avatar = await row.locator('img').getAttribute('src');
    assert.match(avatar ?? '', /\/api\/uploads\//);
    const served = await page.evaluate(async (src) => (await fetch(src)).headers.get('content-type'), avatar);
    assert.equal(served, 'image/png');
    await page.reload();
    await row.locator('img').waitFor();
    assert.equal(await row.locator('img').getAttribute('src'), avatar);
    await screenshot(page, 'admin-agents');

    // --- reset its password: asked in the page's own dialog with a password offered; "取消" changes nothing
    const resetAsk = page.getByRole('dialog', { name: /^为座席 小测 设置新密码（默认 \S{6,}）：$/ });
    await row.getByRole('button', { name: '重置密码' }).click();
    await resetAsk.waitFor();
    assert.match(await resetAsk.locator('textarea').inputValue(), /^\S{6,}$/);
    await screenshot(page, 'admin-agent-reset-password');
    await resetAsk.getByRole('button', { name: '取消' }).click();
    await resetAsk.waitFor({ state: 'detached' });
    await loginAs(service.url, 'e2e_agent', 'Start-123456');
    await row.getByRole('button', { name: '重置密码' }).click();
    await resetAsk.locator('textarea').fill('Reset-654321');
    await resetAsk.getByRole('button', { name: '确定' }).click();
    await toast('密码已重置').waitFor();
    await screenshot(page, 'admin-agent-password-reset');
    assert.equal((await loginAs(service.url, 'e2e_agent', 'Reset-654321')).role, 'agent');

    // --- groups: a new group with the new agent as leader and member
    await openMenuItem(page, '客户运营', '坐席分组');
    await page.waitForURL((url) => url.pathname === '/admin/groups');
    await page.getByRole('button', { name: '＋ 新增分组' }).click();
    await page.getByPlaceholder('如：售后组 / 海外组').fill('售后组');
    await page.getByRole('dialog').locator('select').selectOption({ label: '小测' });
    await page.getByRole('button', { name: '保存', exact: true }).click();
    const groupRow = page.locator('tr', { has: page.getByText('售后组', { exact: true }) });
    await groupRow.waitFor();
    await groupRow.getByRole('button', { name: '成员' }).click();
    await page.getByLabel('小测（e2e_agent）').check();
    await page.getByRole('button', { name: '保存成员' }).click();
    await groupRow.getByText('小测 · ').waitFor();
    assert.equal(await groupRow.locator('.chip.leader').count(), 1);
    await screenshot(page, 'admin-groups');

    // --- quick replies: two replies, then move the second above the first
    await openMenuItem(page, '客户运营', '快捷回复');
    await page.waitForURL((url) => url.pathname === '/admin/quick-replies');
    for (const [title, content] of [['问候', '您好，请问有什么可以帮您？'], ['道别', '感谢咨询，祝您生活愉快！']]) {
      await page.getByRole('button', { name: '+ 新建话术' }).click();
      await page.getByPlaceholder('话术简称（坐席侧栏按钮文案）').fill(title);
      await page.getByPlaceholder('话术正文（坐席发送给客户的文字）').fill(content);
      await page.getByRole('dialog').getByRole('button', { name: '保存' }).click();
      await page.locator('article .title', { hasText: title }).waitFor();
    }
    const titles = () => page.locator('article .title').allTextContents();
    assert.deepEqual(await titles(), ['问候', '道别']);
    await page.locator('article', { hasText: '道别' }).getByRole('button', { name: '上移' }).click();
    await page.waitForFunction(() => document.querySelector('article .title')?.textContent?.trim() === '道别');
    assert.deepEqual(await titles(), ['道别', '问候']);
    await screenshot(page, 'admin-quick-replies');

    // bulk delete asks first in the page's own dialog: refused keeps the reply, agreed deletes it
    await page.getByRole('button', { name: '批量操作' }).click();
    await page.locator('article', { hasText: '道别' }).getByLabel('选择话术').check();
    const confirmAsk = page.getByRole('dialog', { name: '请确认' });
    await page.getByRole('button', { name: '批量删除' }).click();
    await confirmAsk.getByText('确认删除选中的 1 条话术？').waitFor();
    await screenshot(page, 'admin-quick-replies-confirm');
    await confirmAsk.getByRole('button', { name: '取消' }).click();
    await confirmAsk.waitFor({ state: 'detached' });
    assert.deepEqual(await titles(), ['道别', '问候']);
    await page.getByRole('button', { name: '批量删除' }).click();
    await confirmAsk.getByRole('button', { name: '确定' }).click();
    await toast('已删除 1 条话术').waitFor();
    await page.waitForFunction(() => document.querySelectorAll('article .title').length === 1);
    assert.deepEqual(await titles(), ['问候']);

    // --- sign out from the user menu
    await page.getByRole('button', { name: /管理员/ }).click();
    await page.getByRole('menuitem', { name: '退出登录' }).click();
    await page.waitForURL((url) => url.pathname === '/admin/login');
    assert.equal(await page.evaluate(() => localStorage.getItem('qvo_token')), null);
    assert.deepEqual(consoleErrors, []);
    assert.deepEqual(browserDialogs, []);
    await context.close();
  });

  it('root sees the platform group', async () => {
    const { page, context } = await newPage(browser);
    await signInAsAdmin(page, service.url, 'root', DEMO_PASSWORD);
    await menuGroup(page, '平台管理（SaaS）').click();
    await page.locator('nav[aria-label="管理菜单"]').getByRole('link', { name: '租户管理' }).waitFor();
    await context.close();
  });

  it('the second tenant does not see what the first one created', async () => {
    const admin2 = await loginAs(service.url, 'admin2');
    const agents = await apiCall(service.url, 'GET', '/admin/agents', { token: admin2.token });
    assert.equal(agents.status, 200);
    assert.ok(!agents.body.agents.some((a) => a.username === 'e2e_agent'));
    const replies = await apiCall(service.url, 'GET', '/agent/quick-replies?all=1', { token: admin2.token });
    assert.ok(!replies.body.some((r) => r.title === '问候'));
  });
});
