// A visitor driven from a test: the conversation is created over HTTP, its frames travel over the visitor
// socket of a browser page on the service's own origin, like the chat page's.
import assert from 'node:assert/strict';
import { apiCall } from './service.mjs';
import { newPage } from './browser.mjs';

/**
 * Opens a conversation of tenant 1 and its visitor socket (as the given `clientId`, else a new visitor). Answers `sessionId`, the browser `context` (close
 * it when done), `send(frame)` and `waitFor(predicateSource, timeout)`, which waits for a received frame that
 * the predicate (JavaScript source of `(f) => boolean`) accepts and answers it.
 */
export async function openVisitor(browser, base, clientPrefix = 'e2e-visitor', { clientId } = {}) {
  const { status, body } = await apiCall(base, 'POST', '/chat/session', {
    body: { company_id: 1, client_id: clientId ?? `${clientPrefix}-${Date.now()}`, lang: 'zh' },
  });
  assert.equal(status, 200, JSON.stringify(body));
  const sessionId = body.session_id;
  assert.ok(sessionId);
  const { context, page } = await newPage(browser);
  await page.goto(`${base}/api/chat/widget-config?company_id=1`);
  const wsUrl = `${base.replace(/^http/, 'ws')}/api/ws/chat/${encodeURIComponent(sessionId)}`;
  await page.evaluate(
    (url) =>
      new Promise((resolve, reject) => {
        const ws = new WebSocket(url);
        window.__frames = [];
        window.__ws = ws;
        ws.onmessage = (e) => {
          try {
            window.__frames.push(JSON.parse(e.data));
          } catch {
            /* not a frame of ours */
          }
        };
        ws.onopen = () => resolve(null);
        ws.onerror = () => reject(new Error('visitor socket failed'));
      }),
    wsUrl,
  );
  return {
    sessionId,
    context,
    send: (frame) => page.evaluate((f) => window.__ws.send(JSON.stringify(f)), frame),
    waitFor: (predicateSource, timeout = 15000) =>
      page
        .waitForFunction((src) => window.__frames.find(new Function('f', `return (${src})(f)`)), predicateSource, { timeout })
        .then((h) => h.jsonValue()),
  };
}
