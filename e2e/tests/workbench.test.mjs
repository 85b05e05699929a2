// The agent workbench end to end: two agents in two browser contexts against the real service, a visitor
// that talks through the visitor API and the visitor socket.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { apiCall, loginAs } from '../lib/service.mjs';
import { screenshot } from '../lib/browser.mjs';
import { withServiceAndBrowser } from '../lib/suite.mjs';
import { openVisitor } from '../lib/visitor.mjs';
import { conversationRow, openWorkbench } from '../lib/workbench.mjs';

const WAIT = { timeout: 15000 };

const row = conversationRow;

describe('agent workbench', () => {
  let service;
  let browser;
  withServiceAndBrowser((s, b) => {
    service = s;
    browser = b;
  });

  it('two agents serve one visitor: queue, accept, reply, seat a colleague, close with a summary', async () => {
    const agent2Login = await loginAs(service.url, 'agent2');
    const a1 = await openWorkbench(browser, service.url, 'agent1');
    const a2 = await openWorkbench(browser, service.url, 'agent2');
    await a1.page.getByRole('combobox', { name: '坐席状态' }).selectOption('online');
    await a2.page.getByRole('combobox', { name: '坐席状态' }).selectOption('online');

    const visitor = await openVisitor(browser, service.url);
    await visitor.send({ type: 'message', content: '你好，我想问一下订单' });
    await visitor.send({ type: 'transfer' });

    // queued: both workbenches list it under "排队中"
    for (const agent of [a1, a2]) {
      await row(agent.page, visitor.sessionId).waitFor(WAIT);
      assert.match(await agent.page.getByRole('tab', { name: /排队中/ }).textContent(), /排队中 \([1-9]\d*\)/);
      assert.match(await row(agent.page, visitor.sessionId).textContent(), /排队中/);
    }
    await screenshot(a1.page, 'workbench-queue');

    // agent1 accepts
    await row(a1.page, visitor.sessionId).click();
    await a1.page.getByRole('button', { name: '接入会话' }).click();
    await a1.page.getByRole('button', { name: '结束会话' }).waitFor(WAIT);
    assert.equal(await a1.page.locator('.chat-head .status').textContent(), '进行中');
    await a1.page.getByRole('tab', { name: '进行中' }).click();
    await row(a1.page, visitor.sessionId).waitFor(WAIT);

    // the visitor's message reaches agent1 (hostile markup stays text, the address becomes one link)
    const hostile = '<img src=x onerror="window.__pwned=1"> 发货了吗 https://shop.example.com/o?id=7&x=1';
    await visitor.send({ type: 'message', content: hostile });
    const bubble = a1.page.locator('.messages .text', { hasText: '发货了吗' });
    await bubble.waitFor(WAIT);
    assert.equal(await bubble.locator('img').count(), 0);
    assert.equal(await bubble.locator('a').count(), 1);
    assert.equal(await bubble.locator('a').getAttribute('href'), 'https://shop.example.com/o?id=7&x=1');
    assert.match(await bubble.textContent(), /<img src=x onerror="window.__pwned=1">/);
    assert.equal(await a1.page.evaluate(() => window.__pwned), undefined);

    // agent1 replies; the visitor socket receives it
    const reply = '您好，已为您查询，今天下午发货';
    await a1.page.getByPlaceholder('回复客户（Enter 发送）').fill(reply);
    await a1.page.getByPlaceholder('回复客户（Enter 发送）').press('Enter');
    const received = await visitor.waitFor(
      `(f) => f.type === 'message' && f.sender === 'agent' && f.content === ${JSON.stringify(reply)}`,
    );
    assert.equal(received.content, reply);
    await a1.page.locator('.messages .from-agent', { hasText: reply }).waitFor(WAIT);
    await screenshot(a1.page, 'workbench-chat');

    // agent1 seats agent2 on the conversation
    await a1.page.locator('.chat-head .seats').click();
    await a1.page.getByRole('button', { name: '添加协作者' }).click();
    const candidate = a1.page.locator('button.candidate', { hasText: agent2Login.nickname });
    await candidate.waitFor(WAIT);
    await screenshot(a1.page, 'workbench-seating');
    await candidate.click();
    await a1.page.locator('.members li', { hasText: agent2Login.nickname }).waitFor(WAIT);
    assert.match(await a1.page.locator('.footer-line').textContent(), /当前还可加入 \d+ 人/);
    await a1.page.getByRole('button', { name: '关闭' }).click();
    assert.match(await a1.page.locator('.chat-head .seats').textContent(), /协作2/);

    // agent2 now sees the conversation under "进行中" and its messages
    await a2.page.getByRole('tab', { name: '进行中' }).click();
    await row(a2.page, visitor.sessionId).waitFor(WAIT);
    await row(a2.page, visitor.sessionId).click();
    await a2.page.locator('.messages', { hasText: reply }).waitFor(WAIT);
    await a2.page.locator('.messages .text', { hasText: '发货了吗' }).waitFor(WAIT);
    await screenshot(a2.page, 'workbench-colleague');

    // agent1 closes with a summary; the list moves it to "已结束"
    await a1.page.getByRole('button', { name: '结束会话' }).click();
    const dialog = a1.page.getByRole('dialog', { name: '填写会话小结（必填）' });
    await dialog.waitFor(WAIT);
    assert.equal(await dialog.getByRole('button', { name: '提交并结束' }).isDisabled(), true);
    await dialog.getByRole('button', { name: '售后问题' }).click();
    await dialog.getByPlaceholder('一句话总结本次会话').fill('客户询问发货时间，已答复');
    await screenshot(a1.page, 'workbench-close');
    await dialog.getByRole('button', { name: '提交并结束' }).click();
    await dialog.waitFor({ state: 'hidden', ...WAIT });
    await a1.page.getByText('选择左侧会话开始接待').waitFor(WAIT);
    await a1.page.getByRole('tab', { name: /已结束 \([1-9]\d*\)/ }).click();
    await row(a1.page, visitor.sessionId).waitFor(WAIT);
    assert.match(await row(a1.page, visitor.sessionId).textContent(), /已结束/);
    await screenshot(a1.page, 'workbench-closed');

    const history = await apiCall(service.url, 'GET', `/agent/sessions/${encodeURIComponent(visitor.sessionId)}/history`, {
      token: (await loginAs(service.url, 'agent1')).token,
    });
    assert.equal(history.body.session.status, 'closed');

    assert.deepEqual(a1.page.__dialogs ?? [], []);
    assert.deepEqual(a2.page.__dialogs ?? [], []);
    assert.deepEqual(a1.consoleErrors, []);
    assert.deepEqual(a2.consoleErrors, []);
    for (const c of [a1.context, a2.context, visitor.context]) await c.close();
  });

  it('the offline bar appears when the service goes away and the workbench reconnects when it is back', async () => {
    const a1 = await openWorkbench(browser, service.url, 'agent1');
    await service.restart();
    const bar = a1.page.getByRole('status').filter({ hasText: '连接中断' });
    await bar.waitFor(WAIT);
    assert.match(await bar.textContent(), /连接中断(，已重试 \d+ 次)?：实时提醒已暂停/);
    await screenshot(a1.page, 'workbench-offline');
    // the automatic retry may already have succeeded; otherwise reconnect by hand
    await a1.page.getByRole('button', { name: '立即重连' }).click({ timeout: 2000 }).catch(() => undefined);
    await bar.waitFor({ state: 'hidden', ...WAIT });
    // back online: the list loads again without an error line
    await a1.page.getByRole('tab', { name: /排队中/ }).click();
    await a1.page.getByText(/加载失败/).waitFor({ state: 'hidden', ...WAIT });
    await a1.context.close();
  });
});

describe('agent workbench media', () => {
  let service;
  let browser;
  withServiceAndBrowser((s, b) => {
    service = s;
    browser = b;
  });

  it('a voice message is recorded from the microphone, sent as 16 kHz mono WAV and reaches the visitor; files upload', async () => {
    const a1 = await openWorkbench(browser, service.url, 'agent1');
    await a1.page.getByRole('combobox', { name: '坐席状态' }).selectOption('online');
    const visitor = await openVisitor(browser, service.url);
    await visitor.send({ type: 'transfer' });
    // queued, or assigned at once when agent1 is the only agent online
    for (const tab of ['排队中', '进行中']) {
      await a1.page.getByRole('tab', { name: new RegExp(tab) }).click();
      if (await row(a1.page, visitor.sessionId).isVisible()) break;
    }
    const header = a1.page.locator('.chat-head');
    if (!(await header.isVisible())) {
      await row(a1.page, visitor.sessionId).waitFor(WAIT);
      await row(a1.page, visitor.sessionId).click();
    }
    const accept = a1.page.getByRole('button', { name: '接入会话' });
    if (await accept.isVisible()) await accept.click();
    await a1.page.getByRole('button', { name: '结束会话' }).waitFor(WAIT);

    const record = a1.page.getByTitle('发送语音消息');
    await record.click();
    const stop = a1.page.getByTitle('停止录音');
    await stop.waitFor(WAIT);
    await a1.page.waitForFunction(() => /⏹ [2-9]s/.test(document.querySelector('.rec')?.textContent ?? ''), null, WAIT);
    await stop.click();
    const frame = await visitor.waitFor(`(f) => f.type === 'message' && f.sender === 'agent' && f.media_type === 'audio'`);
    assert.match(frame.content, /^0:0[2-9]$/);
    assert.match(frame.file_name, /^语音_\d+\.wav$/);
    await a1.page.locator('.messages audio').first().waitFor(WAIT);

    // the stored file is the encoder's WAV: RIFF header, PCM, one channel, 16 000 Hz, 16 bits
    const wavUrl = new URL(frame.media_url, service.url);
    const wav = Buffer.from(await (await fetch(wavUrl)).arrayBuffer());
    assert.equal(wav.toString('ascii', 0, 4), 'RIFF');
    assert.equal(wav.toString('ascii', 8, 16), 'WAVEfmt ');
    assert.deepEqual([wav.readUInt16LE(20), wav.readUInt16LE(22), wav.readUInt32LE(24), wav.readUInt16LE(34)], [1, 1, 16000, 16]);
    assert.equal(wav.readUInt32LE(40), wav.length - 44);
    assert.ok(wav.length - 44 >= 2 * 16000, 'at least about two seconds of samples');

    // a picture through the file chooser becomes an image message
    const png = Buffer.from(
      'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==',
      'base64',
    );
    await a1.page.locator('.composer input[type=file]').setInputFiles({ name: 'dot.png', mimeType: 'image/png', buffer: png });
    const image = await visitor.waitFor(`(f) => f.type === 'message' && f.sender === 'agent' && f.media_type === 'image'`);
    assert.equal(image.file_name, 'dot.png');
    await a1.page.locator('.messages img.image').first().waitFor(WAIT);
    await screenshot(a1.page, 'workbench-media');
    assert.deepEqual(a1.page.__dialogs ?? [], []);
    for (const c of [a1.context, visitor.context]) await c.close();
  });
});
