// The workbench's customer badges when the queue is long: the badge call carries every listed id, more
// than an address can hold, and a returning visitor's row still shows its badge.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { DEMO_PASSWORD, apiCall, loginAs } from '../lib/service.mjs';
import { newPage, screenshot, signInAsAgent } from '../lib/browser.mjs';
import { withServiceAndBrowser } from '../lib/suite.mjs';

// Generous: 600 conversations are listed and badged on a machine that may be running other builds.
const WAIT = { timeout: 60000 };

async function newConversation(base, clientId) {
  const { status, body } = await apiCall(base, 'POST', '/chat/session', {
    body: { company_id: 1, client_id: clientId, lang: 'zh' },
  });
  assert.equal(status, 200, JSON.stringify(body));
  return body.session_id;
}

/** Sends one frame per conversation over its visitor socket, from a page on the service's origin. */
async function sendFrames(browser, base, ids, frame) {
  const { context, page } = await newPage(browser);
  await page.goto(`${base}/api/chat/widget-config?company_id=1`);
  await page.evaluate(
    async ({ wsBase, ids, frame }) => {
      for (const id of ids) {
        await new Promise((resolve, reject) => {
          const ws = new WebSocket(`${wsBase}/api/ws/chat/${encodeURIComponent(id)}`);
          ws.onopen = () => ws.send(JSON.stringify(frame));
          ws.onmessage = (e) => {
            const f = JSON.parse(e.data);
            if (f.type === 'transfer_result' || f.type === 'session_closed' || f.type === 'agent_ended') {
              ws.close();
              resolve(null);
            }
          };
          ws.onerror = () => reject(new Error('visitor socket failed'));
          setTimeout(() => {
            ws.close();
            resolve(null);
          }, 2000);
        });
      }
    },
    { wsBase: base.replace(/^http/, 'ws'), ids, frame },
  );
  await context.close();
}

describe('workbench badges', () => {
  let service;
  let browser;
  withServiceAndBrowser((s, b) => {
    service = s;
    browser = b;
  });

  it('a returning visitor keeps its badge in a queue of 600 conversations', async () => {
    // The sole online agent would otherwise be handed the oldest queued conversations when it signs in.
    const { token } = await loginAs(service.url, 'admin');
    const off = await apiCall(service.url, 'PUT', '/admin/settings', {
      token,
      body: [{ key: 'auto_accept_single_agent', value: '0' }],
    });
    assert.equal(off.status, 200, JSON.stringify(off.body));
    // The visitor came before and ended that conversation; now it is queued again.
    const first = await newConversation(service.url, 'e2e-returning');
    await sendFrames(browser, service.url, [first], { type: 'end' });
    const again = await newConversation(service.url, 'e2e-returning');
    assert.notEqual(again, first);
    const others = [];
    for (let i = 0; i < 600; i += 1) others.push(await newConversation(service.url, `e2e-queue-${i}`));
    await sendFrames(browser, service.url, [again, ...others], { type: 'transfer' });

    const { context, page, consoleErrors } = await newPage(browser);
    const badgeCalls = [];
    page.on('response', (r) => {
      if (r.url().includes('/api/agent/sessions-brief')) badgeCalls.push({ method: r.request().method(), status: r.status() });
    });
    await signInAsAgent(page, service.url, 'agent1', DEMO_PASSWORD);
    await page.waitForURL((url) => url.pathname === '/agent', WAIT);
    const row = page.locator(`li.row[data-session="${again}"]`);
    await row.waitFor(WAIT);
    assert.match(await page.getByRole('tab', { name: /排队中/ }).textContent(), /排队中 \(601\)/);
    await row.getByText('复访').waitFor(WAIT);
    assert.equal(await page.locator(`li.row[data-session="${others[0]}"]`).getByText('复访').count(), 0);
    assert.ok(badgeCalls.length > 0);
    assert.ok(badgeCalls.every((c) => c.method === 'POST' && c.status === 200), JSON.stringify(badgeCalls));
    await screenshot(page, 'workbench-badges-long-queue');
    assert.deepEqual(consoleErrors, []);
    await context.close();
  });
});
