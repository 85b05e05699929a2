// The workbench as a working agent sees it after a while: a long conversation with pictures and a full list
// at the usual desktop sizes, and alerts in a plain browser.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { screenshot } from '../lib/browser.mjs';
import { withServiceAndBrowser } from '../lib/suite.mjs';
import { openVisitor } from '../lib/visitor.mjs';
import { solidPng } from '../lib/png.mjs';
import { conversationRow, openWorkbench } from '../lib/workbench.mjs';

const WAIT = { timeout: 15000 };
const row = conversationRow;

/** The workbench of an agent who is online (the only one online receives transferred conversations at once). */
async function openOnline(browser, base, username, contextOptions) {
  const opened = await openWorkbench(browser, base, username, contextOptions);
  await opened.page.getByRole('combobox', { name: '坐席状态' }).selectOption('online');
  return opened;
}

/** Uploads a picture as the visitor does and answers its service address. */
async function uploadPicture(base, name, colour) {
  const form = new FormData();
  form.append('file', new Blob([solidPng(320, colour)], { type: 'image/png' }), name);
  const res = await fetch(`${base}/api/chat/upload`, { method: 'POST', body: form });
  assert.equal(res.status, 200);
  return (await res.json()).url;
}

/** What decides whether the agent can work: page scroll, composer position, the panes' own scrolling. */
function measure(page) {
  return page.evaluate(() => {
    window.scrollTo(0, 100000);
    const rect = (sel) => document.querySelector(sel)?.getBoundingClientRect();
    const messages = document.querySelector('.messages');
    const rows = document.querySelector('.rows');
    const composer = rect('.composer');
    return {
      pageScrolled: window.scrollY,
      pageOverflow: document.scrollingElement.scrollHeight - window.innerHeight,
      composerTop: composer.top,
      composerBottom: composer.bottom,
      height: window.innerHeight,
      messagesScroll: messages.scrollHeight > messages.clientHeight,
      messagesAtBottom: messages.scrollHeight - messages.scrollTop - messages.clientHeight <= 4,
      rowsScroll: rows.scrollHeight > rows.clientHeight,
      tabsTop: rect('.tabs').top,
      contextWidth: rect('.col-context')?.width ?? 0,
    };
  });
}

describe('workbench layout and alerts', () => {
  let service;
  let browser;
  withServiceAndBrowser((s, b) => {
    service = s;
    browser = b;
  });

  it('with 30 messages, 10 pictures and a long list the page never scrolls and the composer stays in view', async () => {
    const a1 = await openOnline(browser, service.url, 'agent1');
    // the only agent online receives every transferred conversation at once
    const visitors = [];
    try {
    for (let i = 0; i < 12; i++) {
      const v = await openVisitor(browser, service.url, `layout-${i}`);
      await v.send({ type: 'transfer' });
      visitors.push(v);
    }
    const main = visitors[0];
    await a1.page.getByRole('tab', { name: /进行中/ }).click();
    for (const v of visitors) await row(a1.page, v.sessionId).waitFor(WAIT);
    await row(a1.page, main.sessionId).click();
    await a1.page.getByRole('button', { name: '结束会话' }).waitFor(WAIT);

    // Paced below the visitor socket's steady rate (5 frames a second after a burst), as a person types.
    const pace = () => new Promise((resolve) => setTimeout(resolve, 210));
    for (let i = 1; i <= 30; i++) {
      await main.send({ type: 'message', content: `第 ${i} 条消息：请问这个订单什么时候发货？` });
      await pace();
    }
    for (let i = 1; i <= 10; i++) {
      const url = await uploadPicture(service.url, `p${i}.png`, [30 * i, 120, 255 - 20 * i]);
      await main.send({ type: 'message', content: `p${i}.png`, media_type: 'image', media_url: url, file_name: `p${i}.png` });
      await pace();
    }
    await a1.page.waitForFunction(
      () => {
        const imgs = [...document.querySelectorAll('.messages img.image')];
        return imgs.length === 10 && imgs.every((i) => i.complete && i.naturalWidth > 0);
      },
      null,
      WAIT,
    );

    for (const [width, height] of [
      [1440, 900],
      [1280, 720],
    ]) {
      await a1.page.setViewportSize({ width, height });
      // the view follows the newest message once the pictures have their size
      await a1.page.waitForFunction(() => {
        const m = document.querySelector('.messages');
        return m.scrollHeight - m.scrollTop - m.clientHeight <= 4;
      }, null, WAIT).catch(() => undefined);
      const m = await measure(a1.page);
      assert.equal(m.pageScrolled, 0, `page scrolled at ${width}×${height}`);
      assert.ok(m.pageOverflow <= 0, `page taller than the window by ${m.pageOverflow}px at ${width}×${height}`);
      assert.ok(m.composerTop >= 0 && m.composerBottom <= m.height, `composer off-screen at ${width}×${height}: ${JSON.stringify(m)}`);
      assert.ok(m.messagesScroll, 'the message pane scrolls on its own');
      assert.ok(m.messagesAtBottom, `the message pane shows the newest message at ${width}×${height}`);
      assert.ok(m.rowsScroll || height === 900, 'the list scrolls on its own');
      assert.ok(m.tabsTop < 260, 'the list header and tabs stay put');
      assert.equal(m.contextWidth, 280);
      assert.ok(await a1.page.getByRole('textbox', { name: '回复内容' }).isVisible());
      await screenshot(a1.page, `workbench-layout-${width}x${height}`);
    }
    // the page's own dialogs: the invitation asks in a modal, the summary dialog closes on Esc
    await a1.page.getByRole('button', { name: '邀请' }).click();
    const invite = a1.page.getByRole('dialog', { name: '请输入要主动发送给访客的消息：' });
    await invite.waitFor(WAIT);
    assert.equal(await invite.locator('textarea').inputValue(), '您好，请问有什么可以帮您？');
    await screenshot(a1.page, 'workbench-invite-dialog');
    await invite.getByRole('button', { name: '取消' }).click();
    await invite.waitFor({ state: 'hidden', ...WAIT });
    await a1.page.getByRole('button', { name: '结束会话' }).click();
    const summary = a1.page.getByRole('dialog', { name: '填写会话小结（必填）' });
    await summary.waitFor(WAIT);
    assert.ok(await summary.getByRole('button', { name: '取消' }).isVisible());
    await a1.page.keyboard.press('Escape');
    await summary.waitFor({ state: 'hidden', ...WAIT });
    assert.deepEqual(a1.page.__dialogs ?? [], []);

    const panel = a1.page.getByRole('complementary', { name: '客户信息' });
    assert.match(await panel.textContent(), /来源轨迹/); // the customer panel shows the visitor's track
    assert.deepEqual(a1.consoleErrors, []);
    } finally {
      // closed in any case: an agent left online would keep the next test's conversations in the queue
      for (const c of [a1.context, ...visitors.map((v) => v.context)]) await c.close();
    }
  });

  it('in a plain browser a new message for another conversation raises a notification and counts in the tab title', async () => {
    const a1 = await openOnline(browser, service.url, 'agent1', { permissions: ['notifications'] });
    // record what reaches the browser's notification API
    await a1.page.evaluate(() => {
      const Real = window.Notification;
      window.__notes = [];
      class Recording extends Real {
        constructor(title, options) {
          super(title, options);
          window.__notes.push({ title, body: options?.body ?? '' });
        }
      }
      Object.defineProperty(Recording, 'permission', { get: () => Real.permission });
      Recording.requestPermission = (...a) => Real.requestPermission(...a);
      window.Notification = Recording;
    });
    assert.equal(await a1.page.evaluate(() => Notification.permission), 'granted');
    const first = await openVisitor(browser, service.url, 'note-a');
    await first.send({ type: 'transfer' });
    const second = await openVisitor(browser, service.url, 'note-b');
    await second.send({ type: 'transfer' });
    await a1.page.getByRole('tab', { name: /进行中/ }).click();
    await row(a1.page, first.sessionId).waitFor(WAIT);
    await row(a1.page, second.sessionId).waitFor(WAIT);
    await row(a1.page, first.sessionId).click();
    await a1.page.getByRole('button', { name: '结束会话' }).waitFor(WAIT);

    await second.send({ type: 'message', content: '有人在吗？' });
    await a1.page.waitForFunction(() => window.__notes.some((n) => n.title === '新消息'), null, WAIT);
    const note = await a1.page.evaluate(() => window.__notes.find((n) => n.title === '新消息'));
    assert.match(note.body, /有人在吗？/);
    await a1.page.waitForFunction(() => /^\(\d+\) /.test(document.title), null, WAIT);

    // closed with a summary and rated by the visitor: the conversation shows both
    await a1.page.getByRole('button', { name: '结束会话' }).click();
    const summary = a1.page.getByRole('dialog', { name: '填写会话小结（必填）' });
    await summary.getByPlaceholder('一句话总结本次会话').fill('咨询发货时间，已答复');
    await summary.getByRole('button', { name: '提交并结束' }).click();
    await summary.waitFor({ state: 'hidden', ...WAIT });
    await first.send({ type: 'rate', star: 4, note: '回复很耐心' });
    await first.waitFor(`(f) => f.type === 'rate_ok'`);
    await a1.page.getByRole('tab', { name: /已结束/ }).click();
    await row(a1.page, first.sessionId).click();
    const notes = a1.page.locator('[data-test="closed-notes"]');
    await notes.waitFor(WAIT);
    assert.match(await notes.textContent(), /会话小结\s*咨询发货时间，已答复\s*客户评价\s*★4 回复很耐心/);
    await screenshot(a1.page, 'workbench-closed-notes');
    for (const c of [a1.context, first.context, second.context]) await c.close();
  });
});
