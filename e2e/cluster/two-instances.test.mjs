// Two service instances on PostgreSQL and Redis behind nginx (docs/nginx/quelvo-proxy.conf): a visitor on
// one instance and an agent on the other go through a whole conversation; two agents on different
// instances race to accept the same conversation a hundred times; the visitor's instance is killed mid-
// conversation and the chat page carries on through the other one without losing or repeating anything.
// Run under scripts/with-scale-out-stores (scripts/test does).
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { DEMO_PASSWORD, apiCall, loginAs } from '../lib/service.mjs';
import { launchBrowser, newPage, screenshot, signInAsAgent } from '../lib/browser.mjs';
import { socketOpens, startCluster } from '../lib/cluster.mjs';
import { until } from '../lib/wait.mjs';

const WAIT = { timeout: 15000 };

/** The index of the instance whose log gained an accepted socket on the path since `before`. */
function whereOpened(cluster, pathPart, before) {
  return cluster.instances.findIndex((s, i) => socketOpens(s, pathPart) > before[i]);
}
const opensNow = (cluster, pathPart) => cluster.instances.map((s) => socketOpens(s, pathPart));

describe('two instances behind nginx', () => {
  let cluster;
  let browser;

  before(async () => {
    cluster = await startCluster();
    browser = await launchBrowser();
  });

  after(async () => {
    await browser?.close();
    await cluster?.stop();
  });

  it('two agents on two instances accept one conversation at once: exactly one owner, a hundred times', async () => {
    const [first, second] = cluster.instances;
    const t1 = (await loginAs(first.url, 'agent1')).token;
    const t2 = (await loginAs(second.url, 'agent2')).token;
    // both agents online with a workbench socket, so transferred conversations queue
    const { context, page } = await newPage(browser);
    await page.goto(`${cluster.nginx.url}/api/chat/widget-config?company_id=1`);
    await page.evaluate(
      ([u1, u2]) =>
        Promise.all(
          [u1, u2].map(
            (u) =>
              new Promise((resolve, reject) => {
                const ws = new WebSocket(u);
                (window.__agents ||= []).push(ws);
                ws.onopen = resolve;
                ws.onerror = reject;
              }),
          ),
        ),
      [
        `${first.url.replace(/^http/, 'ws')}/api/agent/ws/agent?token=${t1}`,
        `${second.url.replace(/^http/, 'ws')}/api/agent/ws/agent?token=${t2}`,
      ],
    );
    for (const t of [t1, t2]) await apiCall(first.url, 'POST', '/agent/status', { token: t, body: { status: 'online' } });

    const outcomes = { one: 0 };
    for (let round = 0; round < 100; round++) {
      const started = await apiCall(cluster.nginx.url, 'POST', '/chat/session', {
        body: { company_id: 1, client_id: `race-${round}-${Date.now()}`, lang: 'zh' },
      });
      const id = started.body.session_id;
      const queued = await page.evaluate(
        (url) =>
          new Promise((resolve, reject) => {
            const ws = new WebSocket(url);
            ws.onopen = () => ws.send(JSON.stringify({ type: 'transfer' }));
            ws.onmessage = (e) => {
              const f = JSON.parse(e.data);
              if (f.type === 'transfer_result') {
                ws.close();
                resolve(f.status);
              }
            };
            ws.onerror = () => reject(new Error('socket failed'));
          }),
        `${cluster.nginx.url.replace(/^http/, 'ws')}/api/ws/chat/${id}`,
      );
      assert.equal(queued, 'waiting', `round ${round}`);
      const [a, b] = await Promise.all([
        apiCall(first.url, 'POST', '/agent/accept', { token: t1, body: { session_id: id } }),
        apiCall(second.url, 'POST', '/agent/accept', { token: t2, body: { session_id: id } }),
      ]);
      assert.deepEqual([a.status, b.status].sort(), [200, 409], `round ${round}: ${a.status} ${b.status}`);
      const loser = a.status === 409 ? a : b;
      assert.equal(loser.body.detail, '会话已被接入或已结束');
      const history = await apiCall(first.url, 'GET', `/agent/sessions/${id}/history`, { token: a.status === 200 ? t1 : t2 });
      const owners = history.body.members.filter((m) => m.role === 'owner');
      assert.equal(owners.length, 1, `round ${round}: one owner`);
      outcomes.one += 1;
    }
    assert.equal(outcomes.one, 100);
    // the agents' sockets go, so the next test starts with nobody online
    await context.close();
    for (const t of [t1, t2]) await apiCall(first.url, 'POST', '/agent/status', { token: t, body: { status: 'online' } });
  });

  it('visitor on one instance, agent on the other: bot answer, transfer, accept, reply, crash, close, rating', async () => {
    const base = cluster.nginx.url;

    // the visitor's chat page, through nginx
    const visitor = await newPage(browser, { viewport: { width: 390, height: 844 } });
    const chatOpens = opensNow(cluster, '/api/ws/chat/');
    await visitor.page.goto(`${base}/chat?company=1`);
    const composer = visitor.page.locator('[data-test="composer"]');
    await composer.waitFor(WAIT);
    await until(() => whereOpened(cluster, '/api/ws/chat/', chatOpens) >= 0, 'the visitor socket');
    const visitorOn = whereOpened(cluster, '/api/ws/chat/', chatOpens);

    // two agents online (so the conversation queues); agent1's workbench socket lands on the other instance
    const agents = [];
    for (const username of ['agent1', 'agent2']) {
      const workbench = await newPage(browser);
      workbench.page.on('dialog', (d) => void d.dismiss());
      let agentOn = -1;
      for (let attempt = 0; attempt < 10; attempt++) {
        const opens = opensNow(cluster, '/api/agent/ws/agent');
        if (attempt === 0) await signInAsAgent(workbench.page, base, username, DEMO_PASSWORD);
        else await workbench.page.reload();
        await workbench.page.getByRole('tab', { name: /排队中/ }).waitFor(WAIT);
        await until(() => whereOpened(cluster, '/api/agent/ws/agent', opens) >= 0, 'the workbench socket');
        agentOn = whereOpened(cluster, '/api/agent/ws/agent', opens);
        if (username !== 'agent1' || agentOn !== visitorOn) break;
      }
      if (username === 'agent1') assert.notEqual(agentOn, visitorOn, 'agent1 and the visitor on different instances');
      await workbench.page.getByRole('combobox', { name: '坐席状态' }).selectOption('online');
      agents.push(workbench);
    }
    const [agent] = agents;

    // the bot answers from the knowledge base
    await composer.fill('怎么申请退货');
    await composer.press('Enter');
    await visitor.page.locator('.qv-msg.ai', { hasText: '7 天内支持无理由退货' }).waitFor(WAIT);

    // transfer; the agent on the other instance sees it queued and accepts
    await visitor.page.getByRole('button', { name: '转人工' }).click();
    await visitor.page.getByText('已为您转接人工客服，请稍候...').waitFor(WAIT);
    const sessionId = await visitor.page.evaluate(() => localStorage.getItem('qvo_session_id_c1'));
    assert.ok(sessionId);
    const row = agent.page.locator(`li.row[data-session="${sessionId}"]`);
    await row.waitFor(WAIT);
    await row.click();
    await agent.page.getByRole('button', { name: '接入会话' }).click();
    await agent.page.getByRole('button', { name: '结束会话' }).waitFor(WAIT);
    await visitor.page.getByText(/已接入人工客服「.+」/).first().waitFor(WAIT);

    // messages both ways across the instances
    await composer.fill('订单号 A1001');
    await composer.press('Enter');
    await agent.page.locator('.messages .text', { hasText: '订单号 A1001' }).waitFor(WAIT);
    const agentBox = agent.page.getByPlaceholder('回复客户（Enter 发送）');
    await agentBox.fill('您好，已为您查询');
    await agentBox.press('Enter');
    await visitor.page.locator('.qv-msg.agent', { hasText: '已为您查询' }).waitFor(WAIT);
    await screenshot(visitor.page, 'cluster-visitor-before-crash');

    // the visitor's instance dies; the page reconnects through nginx to the survivor
    const survivorOpens = opensNow(cluster, '/api/ws/chat/');
    await cluster.instances[visitorOn].kill();
    await until(() => whereOpened(cluster, '/api/ws/chat/', survivorOpens) === 1 - visitorOn, 'the reconnected visitor socket', 40000);
    await visitor.page.locator('[data-test="reconnect-bar"]').waitFor({ state: 'hidden', timeout: 40000 });
    await composer.fill('崩溃后的消息');
    await composer.press('Enter');
    await agent.page.locator('.messages .text', { hasText: '崩溃后的消息' }).waitFor(WAIT);
    await agentBox.fill('收到，继续为您处理');
    await agentBox.press('Enter');
    await visitor.page.locator('.qv-msg.agent', { hasText: '继续为您处理' }).waitFor(WAIT);
    // resent history has its chance to show twice; every acknowledged message is there once
    await new Promise((r) => setTimeout(r, 2000));
    const mine = await visitor.page.locator('.qv-msg.mine .qv-text').allTextContents();
    assert.deepEqual(mine, ['怎么申请退货', '订单号 A1001', '崩溃后的消息']);
    for (const text of ['已为您查询', '继续为您处理'])
      assert.equal(await visitor.page.locator('.qv-msg.agent', { hasText: text }).count(), 1, `"${text}" once`);
    assert.equal(await agent.page.locator('.messages .text', { hasText: '订单号 A1001' }).count(), 1);
    await screenshot(visitor.page, 'cluster-visitor-after-crash');

    // the agent closes, the visitor rates
    await agent.page.getByRole('button', { name: '结束会话' }).click();
    const dialog = agent.page.getByRole('dialog', { name: '填写会话小结（必填）' });
    await dialog.waitFor(WAIT);
    await dialog.getByRole('button', { name: '售后问题' }).click();
    await dialog.getByPlaceholder('一句话总结本次会话').fill('跨实例会话');
    await dialog.getByRole('button', { name: '提交并结束' }).click();
    const rating = visitor.page.locator('[data-test="rating"]');
    await rating.waitFor(WAIT);
    await rating.locator('[data-star="5"]').click();
    await rating.locator('[data-test="submit-rate"]').click();
    await rating.waitFor({ state: 'hidden', ...WAIT });
    const token = (await loginAs(base, 'agent1')).token;
    await until(async () => {
      const h = await apiCall(base, 'GET', `/agent/sessions/${encodeURIComponent(sessionId)}/history`, { token });
      return h.body?.session?.rating === 5 && h.body.session.status === 'closed';
    }, 'the rating stored');

    assert.deepEqual(visitor.consoleErrors.filter((e) => !/WebSocket|ERR_CONNECTION|502/.test(e)), []);
    for (const a of agents) await a.context.close();
    await visitor.context.close();
  });

});
