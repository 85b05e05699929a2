// The flow designer against the real service: an admin draws start → condition → message / transfer
// on the canvas (one link dragged, the others clicked), debugs it, publishes it, and a visitor's
// message follows the drawn branch. A timed trigger pushes to a messaging channel through its (sandbox)
// sender and the run records show the outcome.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { DEMO_PASSWORD, apiCall, loginAs } from '../lib/service.mjs';
import { newPage, screenshot, signInAsAdmin } from '../lib/browser.mjs';
import { withServiceAndBrowser } from '../lib/suite.mjs';
import { openVisitor } from '../lib/visitor.mjs';

const WAIT = { timeout: 15000 };

async function centre(locator) {
  const box = await locator.boundingBox();
  return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
}

describe('flow designer', () => {
  let service;
  let browser;
  withServiceAndBrowser((s, b) => {
    service = s;
    browser = b;
  });

  it('a flow drawn on the canvas, debugged and published answers a visitor', async () => {
    const { page, consoleErrors } = await newPage(browser, { viewport: { width: 1440, height: 900 } });
    const browserDialogs = [];
    page.on('dialog', (d) => {
      browserDialogs.push(d.message());
      void d.dismiss();
    });
    await signInAsAdmin(page, service.url, 'admin', DEMO_PASSWORD);
    await page.goto(`${service.url}/admin/flows`);
    await page.getByRole('heading', { name: '对话流程编辑器' }).waitFor(WAIT);
    await page.getByText('载入示例流程').waitFor(WAIT);

    for (const type of ['start', 'condition', 'message', 'transfer']) await page.locator(`button.palette[data-type="${type}"]`).click();
    const nodes = page.locator('g.node');
    assert.equal(await nodes.count(), 4);
    const port = (i) => nodes.nth(i).locator('circle.out');
    const box = (i) => nodes.nth(i).locator('rect.box');

    // start → condition by dragging the exit port and letting go beside the box (within 40 px)
    const from = await centre(port(0));
    const to = await centre(box(1));
    await page.mouse.move(from.x, from.y);
    await page.mouse.down();
    await page.mouse.move(to.x - 40, to.y, { steps: 5 });
    await page.mouse.move(to.x - 100, to.y + 10, { steps: 3 });
    await page.mouse.up();
    await page.getByText('确认路由起点 / 目标并填写连线条件').waitFor(WAIT);
    await page.getByRole('button', { name: '完成' }).click();

    // condition → message by clicking the port, then the target; label "退款"
    await port(1).click();
    await page.getByText('已选定起点，点击目标节点完成连线').waitFor(WAIT);
    await nodes.nth(2).click();
    await page.getByPlaceholder('如：同意 / 订单查询 / 投诉').fill('退款');
    await page.getByRole('button', { name: '完成' }).click();
    // condition → transfer, the default exit
    await port(1).click();
    await nodes.nth(3).click();
    await page.getByRole('button', { name: '完成' }).click();
    assert.equal(await page.locator('.erow').count(), 3);

    await nodes.nth(1).click();
    await page.getByLabel('关键词（逗号分隔，命中走对应条件连线）').fill('退款，退货');
    await nodes.nth(2).click();
    await page.locator('.panel textarea').fill('已收到您的退款申请');
    await nodes.nth(3).click();
    await page.locator('.panel textarea').fill('正在为您转接人工坐席');
    await page.getByPlaceholder('流程名称，如：订单查询').fill('退款分流');
    assert.equal(await page.locator('[data-test="health"]').count(), 0, 'the drawn flow is healthy');

    await page.getByRole('button', { name: '保存草稿' }).click();
    await page.getByText('草稿已保存').waitFor(WAIT);
    await page.getByRole('button', { name: '调试' }).click();
    await page.getByPlaceholder('输入测试消息，模拟客户对话…').fill('我要退款');
    await page.getByRole('button', { name: '运行调试' }).click();
    await page.getByText('最终回复：').waitFor(WAIT);
    const steps = await page.locator('[data-test="debug-step"]').allTextContents();
    assert.deepEqual(steps, ['[开始]', '[条件判断] 条件：退款 命中：退款', '[固定回复]']);
    await screenshot(page, 'flows-debug-1440');
    await page.keyboard.press('Escape');

    await page.getByRole('button', { name: '发布' }).click();
    await page.getByText('流程已发布，聊天对话立即生效').waitFor(WAIT);
    await page.locator('[data-test="flow-status"]', { hasText: '已发布' }).waitFor(WAIT);
    await screenshot(page, 'flows-canvas-1440');
    await page.setViewportSize({ width: 1280, height: 720 });
    await screenshot(page, 'flows-canvas-1280');

    const refund = await openVisitor(browser, service.url, 'e2e-flow-refund');
    await refund.send({ type: 'message', content: '我想退款' });
    await refund.waitFor(`(f) => f.type === 'message' && f.sender === 'ai' && f.content === '已收到您的退款申请'`);
    const other = await openVisitor(browser, service.url, 'e2e-flow-other');
    await other.send({ type: 'message', content: '你好' });
    await other.waitFor(`(f) => f.type === 'message' && f.sender === 'ai' && f.content === '正在为您转接人工坐席'`);
    await other.waitFor(`(f) => f.type === 'transfer_result'`);

    await page.getByRole('button', { name: '运行记录' }).click();
    await page.locator('[data-test="run"]').first().waitFor(WAIT);
    assert.equal(await page.locator('[data-test="run"]').count(), 2);
    await screenshot(page, 'flows-runs-1280');

    assert.deepEqual(browserDialogs, []);
    assert.deepEqual(consoleErrors, []);
    await refund.context.close();
    await other.context.close();
  });

  it('an approval node waits for an agent on the run records, and a timed trigger runs at once', async () => {
    const { page, consoleErrors } = await newPage(browser, { viewport: { width: 1440, height: 900 } });
    await signInAsAdmin(page, service.url, 'admin', DEMO_PASSWORD);
    await page.goto(`${service.url}/admin/flows`);
    await page.getByRole('heading', { name: '对话流程编辑器' }).waitFor(WAIT);
    await page.locator('[data-test="flow-select"]').selectOption('');
    await page.getByText('载入示例流程').waitFor(WAIT);

    // start → approval (同意 → message) drawn with the context menu of the empty canvas
    await page.locator('button.palette[data-type="start"]').click();
    const canvas = page.locator('.canvas');
    const area = await canvas.boundingBox();
    await page.mouse.click(area.x + 360, area.y + 300, { button: 'right' });
    await page.getByRole('button', { name: '在此处添加节点…' }).click();
    await page.locator('.ctx').getByRole('button', { name: '🛂 人工审批' }).click();
    await page.locator('.panel textarea').first().fill('您的申请已提交人工审批，请稍候。');
    await page.locator('button.palette[data-type="message"]').click();
    await page.locator('.panel textarea').fill('审批通过，已为您办理');
    await screenshot(page, 'flows-panel-1440');
    const nodes = page.locator('g.node');
    await nodes.nth(0).locator('circle.out').click();
    await nodes.nth(1).click();
    await page.getByRole('button', { name: '完成' }).click();
    await nodes.nth(1).click({ button: 'right' });
    await page.getByRole('button', { name: '从此节点连线…' }).click();
    await nodes.nth(2).click();
    await page.getByPlaceholder('如：同意 / 订单查询 / 投诉').fill('同意');
    await screenshot(page, 'flows-edge-editor-1440');
    await page.getByRole('button', { name: '完成' }).click();
    await page.getByPlaceholder('流程名称，如：订单查询').fill('押金审批');
    await page.getByRole('button', { name: '发布' }).click();
    await page.getByText('流程已发布，聊天对话立即生效').waitFor(WAIT);

    const visitor = await openVisitor(browser, service.url, 'e2e-flow-approval');
    await visitor.send({ type: 'message', content: '申请退押金' });
    await visitor.waitFor(`(f) => f.type === 'message' && f.sender === 'ai' && f.content === '您的申请已提交人工审批，请稍候。'`);
    await page.getByRole('button', { name: '运行记录' }).click();
    const run = page.locator('[data-test="run"]', { hasText: '申请退押金' });
    await run.getByText('待审批').waitFor(WAIT);
    await run.getByRole('button', { name: '同意' }).click();
    await page.getByText('确认同意该审批？').waitFor(WAIT);
    await page.locator('.qvo-ask').getByRole('button', { name: '确定' }).click();
    await visitor.waitFor(`(f) => f.type === 'message' && f.sender === 'ai' && f.content === '审批通过，已为您办理'`);
    await run.getByText('已完成').waitFor(WAIT);
    await page.keyboard.press('Escape');

    await page.getByRole('button', { name: '定时触发' }).click();
    await page.getByText('暂无定时任务。cron 到点后调度器自动执行并推送。').waitFor(WAIT);
    await page.getByPlaceholder('如：每日 9 点行业早报').fill('每日巡检');
    await page.locator('select.preset').selectOption('*/30 * * * *');
    await page.getByPlaceholder('例如：发送今日行业早报').fill('申请退押金');
    await page.getByRole('button', { name: '新增定时任务' }).click();
    const row = page.locator('[data-test="schedule"]', { hasText: '每日巡检' });
    await row.getByText('*/30 * * * * · web（仅记录运行）').waitFor(WAIT);
    await row.getByRole('button', { name: '立即执行' }).click();
    await row.locator('[data-test="schedule-report"]', { hasText: '执行完成：成功' }).waitFor(WAIT);
    await row.getByText(/上次执行/).waitFor(WAIT);
    await screenshot(page, 'flows-schedules-1440');

    // A push to an official account goes through that channel's sender, and the run records say so.
    const { token } = await loginAs(service.url, 'admin');
    const created = await apiCall(service.url, 'POST', '/channels', {
      token,
      body: { name: '服务号', channel_type: 'wechat_mp', app_id: 'wx-e2e', app_secret: 'secret-e2e' },
    });
    assert.equal(created.status, 201, JSON.stringify(created.body));
    await page.keyboard.press('Escape');
    await page.getByRole('button', { name: '定时触发' }).click();
    await page.getByPlaceholder('如：每日 9 点行业早报').fill('公众号推送');
    await page.getByPlaceholder('例如：发送今日行业早报').fill('申请退押金');
    await page.locator('.field select').nth(1).selectOption('wechat');
    await page.locator('.field select').nth(2).selectOption(String(created.body.id));
    await page.getByPlaceholder('目标用户标识').fill('openid-e2e');
    await page.getByRole('button', { name: '新增定时任务' }).click();
    const pushRow = page.locator('[data-test="schedule"]', { hasText: '公众号推送' });
    await pushRow.getByText('0 9 * * * · 微信公众号 → openid-e2e').waitFor(WAIT);
    await pushRow.getByRole('button', { name: '立即执行' }).click();
    await pushRow.locator('[data-test="schedule-report"]', { hasText: '推送：推送成功' }).waitFor(WAIT);
    await page.keyboard.press('Escape');
    await page.getByRole('button', { name: '运行记录' }).click();
    await page.locator('[data-test="run-push"]', { hasText: '定时推送：推送成功' }).first().waitFor(WAIT);
    await screenshot(page, 'flows-runs-push-1440');
    assert.deepEqual(consoleErrors, []);
    await visitor.context.close();
  });
});
