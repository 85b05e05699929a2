// The road of one visitor message, end to end: a shop page on another origin includes /widget.js from the
// service, the visitor chats in the launcher's frame, an agent in a second browser context takes over, the
// visitor's socket drops in the middle, the agent closes and the visitor rates.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { DEMO_PASSWORD, apiCall, loginAs, startService } from '../lib/service.mjs';
import { startShop } from '../lib/shop.mjs';
import { launchBrowser, newPage, screenshot, signInAsAgent } from '../lib/browser.mjs';
import { solidPng } from '../lib/png.mjs';
import { until } from '../lib/wait.mjs';

const WAIT = { timeout: 15000 };

/** Keeps every WebSocket a page (and its frames) opens, so the test can drop one as a network would. */
function recordSockets() {
  const Native = window.WebSocket;
  window.__qvoSockets = [];
  function Recorded(url, protocols) {
    const socket = protocols === undefined ? new Native(url) : new Native(url, protocols);
    window.__qvoSockets.push(socket);
    return socket;
  }
  Recorded.prototype = Native.prototype;
  Object.assign(Recorded, { CONNECTING: 0, OPEN: 1, CLOSING: 2, CLOSED: 3 });
  window.WebSocket = Recorded;
}

async function openWorkbench(browser, base, username) {
  const { context, page, consoleErrors } = await newPage(browser);
  const frames = [];
  page.on('websocket', (ws) => {
    if (!ws.url().includes('/api/agent/ws/agent')) return;
    ws.on('framereceived', (f) => {
      try {
        frames.push(JSON.parse(String(f.payload)));
      } catch {
        /* not JSON */
      }
    });
  });
  page.on('dialog', (d) => void d.dismiss());
  await signInAsAgent(page, base, username, DEMO_PASSWORD);
  await page.waitForURL((url) => url.pathname === '/agent', WAIT);
  await page.getByRole('tab', { name: /排队中/ }).waitFor(WAIT);
  await page.getByRole('combobox', { name: '坐席状态' }).selectOption('online');
  return { context, page, consoleErrors, frames };
}

describe('visitor chat through the website widget', () => {
  let service;
  let shop;
  let browser;

  before(async () => {
    service = await startService();
    shop = await startShop(service.url);
    browser = await launchBrowser();
  });

  after(async () => {
    await browser?.close();
    await shop?.close();
    await service?.stop();
  });

  it('one visitor message: widget, AI answer, human agent, dropped socket, close and rating', async () => {
    assert.notEqual(new URL(shop.url).origin, new URL(service.url).origin);
    const agent = await openWorkbench(browser, service.url, 'agent1');
    // a second agent online keeps the conversation in the queue (one online agent may be assigned at once)
    const colleague = await openWorkbench(browser, service.url, 'agent2');

    // the shop page includes /widget.js from the service
    const visitor = await newPage(browser);
    await visitor.context.addInitScript(recordSockets);
    const page = visitor.page;
    await page.goto(shop.url);
    const launcher = page.locator('#qvo-launcher');
    await launcher.waitFor(WAIT);
    assert.equal(await launcher.getAttribute('title'), '咨询客服');
    const frameEl = page.locator('#qvo-frame');
    await until(async () => (await frameEl.getAttribute('src'))?.startsWith(`${service.url}/chat?`), 'the chat address');
    assert.match(await frameEl.getAttribute('src'), /[?&]embed=1&company=1$/);
    assert.equal(await frameEl.isVisible(), false);
    await screenshot(page, 'visitor-widget-closed');

    // the chat page loads in the background; the launcher opens it and posts the open notice
    const chatFrame = await until(() => page.frames().find((f) => f.url().startsWith(`${service.url}/chat`)), 'chat frame');
    const chat = page.frameLocator('#qvo-frame');
    await chat.getByText('您好，我是智能客服，请问有什么可以帮您？').waitFor({ state: 'attached', ...WAIT });
    await chatFrame.evaluate(() => {
      window.__notices = [];
      window.addEventListener('message', (e) => window.__notices.push(e.data));
    });
    await launcher.click();
    assert.equal(await frameEl.isVisible(), true);
    assert.equal(await page.locator('#qvo-close').isVisible(), true);
    await until(() => chatFrame.evaluate(() => window.__notices.length > 0), 'open notice');
    assert.deepEqual(await chatFrame.evaluate(() => window.__notices), [{ type: 'qvo-open' }]);
    // in the launcher's frame the card fills (embed=1); the page is transparent unless a background was passed
    const passedBg = new URL(chatFrame.url()).searchParams.get('bg');
    assert.equal(
      await chatFrame.evaluate(() => document.documentElement.classList.contains('qvo-transparent')),
      passedBg === null || /^(transparent|none|0)$/i.test(passedBg.trim()),
    );
    const card = await chat.locator('[data-test="chat-card"]').boundingBox();
    const box = await frameEl.boundingBox();
    assert.deepEqual([card.width, card.height], [box.width, box.height]);

    // the visitor asks what the demo knowledge base answers
    const composer = chat.locator('[data-test="composer"]');
    await composer.fill('怎么申请退货');
    await composer.press('Enter');
    const aiAnswer = chat.locator('.qv-msg.ai', { hasText: '7 天内支持无理由退货' });
    await aiAnswer.waitFor(WAIT);
    await screenshot(page, 'visitor-widget-ai-answer');

    // asks for a human; the workbench hears new_session and the agent accepts
    await chat.getByRole('button', { name: '转人工' }).click();
    await chat.getByText('已为您转接人工客服，请稍候...').waitFor(WAIT);
    await chat.getByRole('button', { name: '排队中...' }).waitFor(WAIT);
    const sessionId = await chatFrame.evaluate(() => localStorage.getItem('qvo_session_id_c1'));
    assert.ok(sessionId);
    await until(
      () => agent.frames.find((f) => f.type === 'new_session' && JSON.stringify(f).includes(sessionId)),
      'new_session on the agent socket',
    );
    const row = agent.page.locator(`li.row[data-session="${sessionId}"]`);
    await row.waitFor(WAIT);
    await row.click();
    await agent.page.getByRole('button', { name: '接入会话' }).click();
    await agent.page.getByRole('button', { name: '结束会话' }).waitFor(WAIT);
    await chat.getByText(/已接入人工客服「.+」/).first().waitFor(WAIT);
    await chat.getByText('人工客服在线').waitFor(WAIT);

    // the visitor's socket drops; what is typed meanwhile waits, then arrives once
    await visitor.context.setOffline(true);
    await chatFrame.evaluate(() => window.__qvoSockets[window.__qvoSockets.length - 1].close());
    await chat.locator('[data-test="reconnect-bar"]').waitFor(WAIT);
    for (const text of ['离线消息一：订单号 A1001', '离线消息二：请尽快处理']) {
      await composer.fill(text);
      await composer.press('Enter');
    }
    await chat.getByText('网络不稳定，消息已暂存，恢复后自动发送').waitFor(WAIT);
    assert.equal(await chat.getByText('网络不稳定，消息已暂存，恢复后自动发送').count(), 1);
    assert.equal(await chat.getByText('发送中…', { exact: false }).count(), 2);
    await screenshot(page, 'visitor-widget-offline');
    await visitor.context.setOffline(false);
    await chat.locator('[data-test="reconnect-bar"]').waitFor({ state: 'hidden', timeout: 40000 });
    await until(async () => (await chat.getByText('发送中…', { exact: false }).count()) === 0, 'queued messages sent', 20000);
    for (const text of ['离线消息一：订单号 A1001', '离线消息二：请尽快处理']) {
      await agent.page.locator('.messages .text', { hasText: text }).waitFor(WAIT);
      assert.equal(await agent.page.locator('.messages .text', { hasText: text }).count(), 1, `agent sees "${text}" once`);
    }
    // give resent history its chance to show twice, then count
    await new Promise((r) => setTimeout(r, 2500));
    for (const text of ['怎么申请退货', '离线消息一：订单号 A1001', '离线消息二：请尽快处理']) {
      assert.equal(await chat.locator('.qv-msg.mine', { hasText: text }).count(), 1, `visitor sees "${text}" once`);
    }
    assert.equal(await aiAnswer.count(), 1);
    const order = await chat.locator('.qv-msg.mine .qv-text').allTextContents();
    assert.deepEqual(order, ['怎么申请退货', '离线消息一：订单号 A1001', '离线消息二：请尽快处理']);

    // the agent's reply reaches the visitor as text
    const reply = '您好，<b>退货</b>已为您登记 https://shop.example/after-sale';
    const agentBox = agent.page.getByPlaceholder('回复客户（Enter 发送）');
    await agentBox.fill(reply);
    await agentBox.press('Enter');
    const shown = chat.locator('.qv-msg.agent', { hasText: '已为您登记' });
    await shown.waitFor(WAIT);
    assert.equal(await shown.locator('b').count(), 0);
    assert.equal(await shown.locator('a').getAttribute('href'), 'https://shop.example/after-sale');
    assert.match(await shown.locator('.qv-text').textContent(), /<b>退货<\/b>/);
    await screenshot(page, 'visitor-widget-agent-reply');

    // the agent closes; the visitor is told and rates five stars
    await agent.page.getByRole('button', { name: '结束会话' }).click();
    const dialog = agent.page.getByRole('dialog', { name: '填写会话小结（必填）' });
    await dialog.waitFor(WAIT);
    await dialog.getByRole('button', { name: '售后问题' }).click();
    await dialog.getByPlaceholder('一句话总结本次会话').fill('访客申请退货，已登记');
    await dialog.getByRole('button', { name: '提交并结束' }).click();
    await chat.getByText(/本次会话已结束|人工客服已结束本次会话/).first().waitFor(WAIT);
    const rating = chat.locator('[data-test="rating"]');
    await rating.waitFor(WAIT);
    await screenshot(page, 'visitor-widget-rating');
    await rating.locator('[data-star="5"]').click();
    await rating.locator('textarea').fill('很满意');
    await rating.locator('[data-test="submit-rate"]').click();
    await rating.waitFor({ state: 'hidden', ...WAIT });
    await chat.getByRole('button', { name: '重新咨询' }).waitFor(WAIT);
    const token = (await loginAs(service.url, 'agent1')).token;
    await until(async () => {
      const h = await apiCall(service.url, 'GET', `/agent/sessions/${encodeURIComponent(sessionId)}/history`, { token });
      return h.body?.session?.rating === 5 && h.body.session.status === 'closed';
    }, 'the rating stored by the service');

    // the close button hides the frame again
    await page.locator('#qvo-close').click();
    assert.equal(await frameEl.isVisible(), false);

    assert.deepEqual(visitor.consoleErrors, []);
    assert.deepEqual(agent.consoleErrors, []);
    await visitor.context.close();
    await agent.context.close();
    await colleague.context.close();
  });

  it('on a narrow phone screen the open frame covers the screen under a close bar that hides none of it', async () => {
    const { context, page, consoleErrors } = await newPage(browser, { viewport: { width: 400, height: 800 } });
    await page.goto(shop.url);
    await page.locator('#qvo-launcher').click();
    const frame = await page.locator('#qvo-frame').boundingBox();
    assert.deepEqual(frame, { x: 0, y: 44, width: 400, height: 756 });
    const close = await page.locator('#qvo-close').boundingBox();
    assert.deepEqual([close.x, close.y, close.width, close.height], [0, 0, 400, 44]);
    await page.frameLocator('#qvo-frame').getByText('您好，我是智能客服，请问有什么可以帮您？').waitFor(WAIT);
    // the launcher takes the window's primary colour (the tenant's window settings)
    const launcherColour = await page.locator('#qvo-launcher').evaluate((el) => getComputedStyle(el).backgroundColor);
    const headerColour = await page.frameLocator('#qvo-frame').locator('.qv-head').evaluate((el) => getComputedStyle(el).backgroundColor);
    assert.equal(launcherColour, 'rgb(37, 99, 235)');
    assert.equal(headerColour, launcherColour);
    await screenshot(page, 'visitor-widget-phone');
    assert.deepEqual(consoleErrors, []);
    await context.close();
  });

  it('files, voice input and read-aloud go through the real service', async () => {
    const { context, page, consoleErrors } = await newPage(browser);
    // notes what the page uploads for speech recognition (the request body is multipart)
    await context.addInitScript(() => {
      const send = window.fetch.bind(window);
      window.fetch = async (input, init) => {
        const body = init && init.body;
        if (String(input).endsWith('/voice/asr') && body instanceof FormData) {
          const file = body.get('file');
          const head = Array.from(new Uint8Array(await file.slice(0, 44).arrayBuffer()));
          window.__asrUpload = { name: file.name, type: file.type, size: file.size, head };
        }
        return send(input, init);
      };
    });
    const alerts = [];
    page.on('dialog', (d) => {
      alerts.push(d.message());
      void d.dismiss();
    });
    await page.goto(`${service.url}/chat`);
    await page.getByText('您好，我是智能客服，请问有什么可以帮您？').waitFor(WAIT);

    // a file: uploaded, then sent as a media message with a download link
    await page.locator('[data-test="file"]').setInputFiles({
      name: 'order-A1001.txt',
      mimeType: 'text/plain',
      buffer: Buffer.from('order A1001'),
    });
    const file = page.locator('.qv-msg.mine a.qv-file');
    await file.waitFor(WAIT);
    assert.match(await file.textContent(), /order-A1001\.txt/);
    const href = await file.getAttribute('href');
    const fetched = await fetch(new URL(href, service.url));
    assert.equal(fetched.status, 200);
    assert.equal(await fetched.text(), 'order A1001');

    // voice input: the fake microphone is recorded, encoded as 16 kHz mono 16-bit WAV and sent for recognition
    await page.locator('[data-test="mic"]').click();
    await page.locator('[data-test="composer"][placeholder="正在聆听，请说话..."]').waitFor(WAIT);
    assert.deepEqual(alerts, []);
    await new Promise((r) => setTimeout(r, 1200));
    await page.locator('[data-test="mic"]').click();
    const sent = await until(() => page.evaluate(() => window.__asrUpload), 'the speech upload');
    assert.deepEqual([sent.name, sent.type], ['speech.wav', 'audio/wav']);
    const head = Buffer.from(sent.head);
    assert.deepEqual(
      [head.toString('latin1', 0, 4), head.toString('latin1', 8, 12), head.readUInt16LE(22), head.readUInt32LE(24), head.readUInt16LE(34)],
      ['RIFF', 'WAVE', 1, 16000, 16],
    );
    assert.ok(sent.size > 44 + 16000, 'about a second of samples');
    // no speech recogniser is configured on this machine: the service says so and the page shows it in its
    // own notice (no browser dialog)
    const notice = page.locator('[data-test="notice"]');
    await notice.waitFor(WAIT);
    assert.match(await notice.textContent(), /^语音识别失败：.+/);
    assert.deepEqual(alerts, []);

    // read-aloud of an AI answer: the service's speech comes back as audio
    await page.locator('[data-test="composer"]').fill('运费怎么收');
    await page.locator('[data-test="composer"]').press('Enter');
    const answer = page.locator('.qv-msg.ai', { hasText: '满 99 元包邮' });
    await answer.waitFor(WAIT);
    const tts = page.waitForResponse((r) => r.url().endsWith('/api/voice/tts'));
    await answer.getByTitle('语音播报').click();
    const spoken = await tts;
    assert.equal(spoken.status(), 200);
    assert.match(spoken.headers()['content-type'], /^audio\//);
    assert.deepEqual(consoleErrors, []);
    await context.close();
  });

  it('the chat page on its own: centred card, integration help with generated code', async () => {
    const { context, page, consoleErrors } = await newPage(browser);
    await page.goto(`${service.url}/chat?channel_id=4&source=e2e`);
    await page.getByText('您好，我是智能客服，请问有什么可以帮您？').waitFor(WAIT);
    assert.equal(await page.evaluate(() => document.documentElement.classList.contains('qvo-transparent')), false);
    const card = await page.locator('[data-test="chat-card"]').boundingBox();
    assert.equal(card.width, 460);
    assert.equal(card.y, 28);
    await page.locator('.qv-quick button').first().waitFor(WAIT);
    await screenshot(page, 'visitor-chat-page');
    await page.getByRole('button', { name: '?' }).click();
    const code = await page.locator('[data-test="code-widget"]').textContent();
    assert.match(code, new RegExp(`chatUrl: "${service.url}/chat\\?source=e2e&company=1"`));
    assert.match(code, /channelId: 4, \/\/ 渠道 ID，按该渠道的客服窗口设置覆盖/);
    assert.match(code, new RegExp(`<script src="${service.url}/widget.js"></script>$`));
    await screenshot(page, 'visitor-chat-embed-help');
    await page.getByRole('button', { name: '✕' }).click();
    await page.getByRole('button', { name: 'EN' }).click();
    await page.getByText('Hello! I\'m your AI assistant. How can I help you?').or(page.getByText('AI Assistant Online')).first().waitFor(WAIT);
    await page.getByRole('button', { name: 'Send' }).waitFor(WAIT);
    assert.equal(await page.locator('[data-test="status"]').textContent(), 'AI Assistant Online');
    assert.deepEqual(consoleErrors, []);
    await context.close();
  });

  it('on a phone: an unknown tenant is a final error; a picture is shown, followed to the bottom and not answered by the bot', async () => {
    const phone = { viewport: { width: 390, height: 844 } };
    const lost = await newPage(browser, phone);
    await lost.page.goto(`${service.url}/chat?company=999`);
    const fatal = lost.page.locator('[data-test="fatal"]');
    await fatal.waitFor(WAIT);
    assert.equal(await fatal.textContent(), '企业不存在');
    await lost.page.waitForTimeout(2500);
    assert.equal(await lost.page.locator('[data-test="reconnect-bar"]').count(), 0);
    assert.equal(await lost.page.locator('[data-test="status"]').textContent(), '企业不存在');
    await screenshot(lost.page, 'visitor-chat-unknown-tenant-390');
    await lost.context.close();

    const { context, page, consoleErrors } = await newPage(browser, phone);
    await page.goto(`${service.url}/chat`);
    await page.getByText('您好，我是智能客服，请问有什么可以帮您？').waitFor(WAIT);
    for (const q of ['营业时间是几点？', '怎么申请退货？', '运费怎么收？']) {
      await page.locator('[data-test="composer"]').fill(q);
      await page.locator('[data-test="send"]').click();
    }
    await page.locator('.qv-msg.ai').nth(2).waitFor(WAIT);
    await page.locator('[data-test="file"]').setInputFiles({ name: 'photo.png', mimeType: 'image/png', buffer: solidPng(600, [16, 185, 129]) });
    const picture = page.locator('.qv-msg.mine img.qv-img');
    await picture.waitFor(WAIT);
    await page.waitForFunction(() => {
      const img = document.querySelector('.qv-msg.mine img.qv-img');
      return img && img.complete && img.naturalWidth > 0;
    }, null, WAIT);
    // the view follows the picture once it has its size
    await page.waitForFunction(() => {
      const list = document.querySelector('[data-test="messages"]');
      return list.scrollHeight - list.scrollTop - list.clientHeight <= 4;
    }, null, WAIT);
    await page.waitForTimeout(1500);
    assert.equal(await page.locator('.qv-msg.ai').count(), 3, 'the bot does not answer a picture');
    await screenshot(page, 'visitor-chat-phone-390');
    // a message the service refuses (a blocked word) is not taken for delivered: its reason is shown
    const { token } = await loginAs(service.url, 'admin');
    const added = await apiCall(service.url, 'POST', '/admin/sensitive', { token, body: { word: '代开发票', action: 'block' } });
    assert.equal(added.status, 200, JSON.stringify(added.body));
    await page.locator('[data-test="composer"]').fill('可以代开发票吗');
    await page.locator('[data-test="send"]').click();
    await page.locator('[data-test="system-line"]', { hasText: '消息包含敏感词，未能发送，请修改后重试' }).waitFor(WAIT);
    await page.waitForTimeout(800);
    assert.equal(await page.locator('.qv-msg.ai').count(), 3, 'the bot never saw the refused message');
    await screenshot(page, 'visitor-chat-refused-390');
    // ending asks in the page itself, never in a browser dialog that would block the site around the frame
    await page.locator('[data-test="end"]').click();
    const ask = page.getByRole('dialog', { name: '确认结束本次会话？' });
    await ask.waitFor(WAIT);
    await screenshot(page, 'visitor-chat-end-confirm-390');
    await ask.getByRole('button', { name: '取消' }).click();
    await ask.waitFor({ state: 'hidden', ...WAIT });
    assert.deepEqual(consoleErrors, []);
    await context.close();
  });
});
