// Transfer rules and bots pages against the real service: an admin adds a rule keyword on the page, a
// visitor's message with it lands in the queue, and the page lists the hand-over with its snapshot;
// a bot saved on the bots page is listed with its channels and keywords.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { DEMO_PASSWORD, apiCall, loginAs } from '../lib/service.mjs';
import { newPage, screenshot, signInAsAdmin } from '../lib/browser.mjs';
import { withServiceAndBrowser } from '../lib/suite.mjs';
import { openVisitor } from '../lib/visitor.mjs';

const WAIT = { timeout: 15000 };

describe('transfer rules and bots pages', () => {
  let service;
  let browser;
  withServiceAndBrowser((s, b) => {
    service = s;
    browser = b;
  });

  it('a rule keyword added on the page hands a visitor over, and the hand-over is listed', async () => {
    const { page, consoleErrors } = await newPage(browser, { viewport: { width: 1440, height: 900 } });
    const browserDialogs = [];
    page.on('dialog', (d) => {
      browserDialogs.push(d.message());
      void d.dismiss();
    });
    await signInAsAdmin(page, service.url, 'admin', DEMO_PASSWORD);
    await page.goto(`${service.url}/admin/transfer-rules`);
    await page.getByRole('heading', { name: '自动转人工合规' }).waitFor(WAIT);
    await page.getByText('客户明确要求转人工').waitFor(WAIT);
    await page.getByText('暂无转人工记录').waitFor(WAIT);
    // Built-in rules offer no delete.
    assert.equal(await page.getByRole('button', { name: '删除', exact: true }).count(), 0);

    await page.getByRole('button', { name: '新增规则' }).click();
    await page.getByPlaceholder('如：投诉话术、情绪激动、安全紧急').fill('发票转人工');
    await page.getByRole('button', { name: /明确要求转人工/ }).click();
    await page.getByPlaceholder('如：投诉,太差,垃圾').fill('开发票，发票抬头');
    await page.getByPlaceholder('如 100').fill('1');
    await page.getByRole('button', { name: '保存', exact: true }).click();
    await page.getByText('发票转人工').waitFor(WAIT);

    // the page's own test call
    await page.getByPlaceholder('输入客户话术，例如：你们这服务太差了我很生气！！！').fill('我要开发票');
    await page.getByRole('button', { name: '测试', exact: true }).click();
    await page.getByText('结果：触发转人工（明确要求转人工，命中 开发票）').waitFor(WAIT);

    // a visitor writes the keyword: queued, recorded
    const visitor = await openVisitor(browser, service.url, 'e2e-transfer');
    await visitor.send({ type: 'message', content: '你好，我想开发票' });
    await visitor.waitFor(`(f) => f.type === 'transfer_result' && f.status === 'waiting'`);
    const agent = await loginAs(service.url, 'agent1');
    const queue = await apiCall(service.url, 'GET', '/agent/sessions?status=waiting', { token: agent.token });
    assert.equal(queue.status, 200, JSON.stringify(queue.body));
    assert.ok(JSON.stringify(queue.body).includes(visitor.sessionId), 'the conversation waits in the queue');

    await page.reload();
    await page.getByRole('cell', { name: visitor.sessionId }).waitFor(WAIT);
    await page.getByRole('cell', { name: '明确要求', exact: true }).waitFor(WAIT);
    await page.getByText(/规则「发票转人工」.* 命中:开发票/).waitFor(WAIT);
    await page.getByRole('button', { name: '查看', exact: true }).first().click();
    await page.locator('pre.snapshot', { hasText: '你好，我想开发票' }).waitFor(WAIT);
    await screenshot(page, 'transfer-rules-1440');
    await page.setViewportSize({ width: 1280, height: 720 });
    await screenshot(page, 'transfer-rules-1280');

    assert.deepEqual(browserDialogs, []);
    assert.deepEqual(consoleErrors, []);
    await visitor.context.close();
  });

  it('a bot saved on the bots page is listed with its channels, keywords and default mark', async () => {
    const { page, consoleErrors } = await newPage(browser, { viewport: { width: 1440, height: 900 } });
    await signInAsAdmin(page, service.url, 'admin', DEMO_PASSWORD);
    await page.goto(`${service.url}/admin/bots`);
    await page.getByRole('heading', { name: '机器人路由' }).waitFor(WAIT);
    await page.getByText('暂无机器人，点击右上角「新建机器人」开始配置').waitFor(WAIT);

    await page.getByRole('button', { name: '新建机器人' }).click();
    await page.getByPlaceholder('如：售后小王、售前咨询').fill('售后小王');
    await page.getByPlaceholder('如：你是售后客服小王，语气亲切，擅长处理退换货与物流问题').fill('你是售后客服小王，语气亲切');
    await page.getByRole('button', { name: /企业微信/ }).click();
    await page.getByRole('button', { name: /^W\s*Web/ }).click();
    await page.locator('textarea').nth(1).fill('  退款\n\n投诉  \n');
    await page.getByText('作为该渠道的默认机器人').click();
    await screenshot(page, 'bots-editor-1440');
    await page.getByRole('button', { name: '保存', exact: true }).click();
    await page.getByRole('cell', { name: /售后小王/ }).waitFor(WAIT);

    const admin = await loginAs(service.url, 'admin');
    const bots = await apiCall(service.url, 'GET', '/bots', { token: admin.token });
    assert.equal(bots.status, 200);
    assert.deepEqual(
      bots.body.map((b) => [b.name, b.channel_types, b.routing_keywords, b.is_default]),
      [['售后小王', ['wecom', 'web'], ['退款', '投诉'], true]],
    );
    await page.getByRole('button', { name: /路由规则说明/ }).click();
    await page.getByText('收起 ▲').waitFor(WAIT);
    await screenshot(page, 'bots-1440');
    await page.setViewportSize({ width: 1280, height: 720 });
    await screenshot(page, 'bots-1280');
    assert.deepEqual(consoleErrors, []);
  });

  it('an admin imports a template, trains intents and tests a sentence', async () => {
    const { page, consoleErrors } = await newPage(browser, { viewport: { width: 1440, height: 900 } });
    await signInAsAdmin(page, service.url, 'admin', DEMO_PASSWORD);
    await page.goto(`${service.url}/admin/intents`);
    await page.getByRole('heading', { name: '意图识别' }).waitFor(WAIT);
    await page.getByText('暂无意图分类').waitFor(WAIT);

    for (const industry of ['电商零售', '本地生活']) {
      const card = page.locator('.template', { hasText: industry });
      await card.getByRole('button', { name: '一键导入' }).click();
      await page.getByRole('button', { name: /确定|确认/ }).last().click();
      await card.getByText('训练后即可生效').waitFor(WAIT);
    }
    await page.getByRole('button', { name: /查询物流/ }).waitFor(WAIT);

    // BERT+CRF is refused with the service's reason, not faked.
    await page.getByRole('button', { name: /BERT \+ CRF/ }).click();
    await page.getByRole('button', { name: '训练模型' }).click();
    await page.getByText(/未部署 BERT\+CRF/).first().waitFor(WAIT);

    await page.getByRole('button', { name: /TF-IDF \+ LR/ }).click();
    await page.getByRole('button', { name: '训练模型' }).click();
    await page.getByText('训练 / 评估报告').waitFor({ timeout: 30000 });
    await page.getByText('当前后端：TF-IDF+LR').waitFor(WAIT);

    await page.getByPlaceholder('例如：我要退款，什么时候能到账？').fill('帮我看看包裹到哪里了');
    await page.getByRole('button', { name: '识别', exact: true }).click();
    await page.locator('.result', { hasText: '查询物流' }).waitFor(WAIT);
    await page.locator('.result', { hasText: '后端 TF-IDF+LR' }).waitFor(WAIT);
    await screenshot(page, 'intents-1440');
    await page.setViewportSize({ width: 1280, height: 720 });
    await screenshot(page, 'intents-1280');
    assert.deepEqual(consoleErrors, []);
  });
});
