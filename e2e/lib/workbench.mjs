// The agent workbench in a browser context of its own.
import { DEMO_PASSWORD } from './service.mjs';
import { newPage, signInAsAgent } from './browser.mjs';

const WAIT = { timeout: 15000 };

/**
 * Signs `username` in through /agent/login and waits for the workbench. Browser dialogs (which the workbench
 * must never raise) are dismissed and noted in `page.__dialogs`. Answers `{ context, page, consoleErrors }`.
 */
export async function openWorkbench(browser, base, username, contextOptions = {}) {
  const { context, page, consoleErrors } = await newPage(browser, contextOptions);
  page.on('dialog', (d) => {
    page.__dialogs = [...(page.__dialogs ?? []), d.message()];
    void d.dismiss();
  });
  await signInAsAgent(page, base, username, DEMO_PASSWORD);
  await page.waitForURL((url) => url.pathname === '/agent', WAIT);
  await page.getByRole('tab', { name: /排队中/ }).waitFor(WAIT);
  return { context, page, consoleErrors };
}

/** The list row of a conversation. */
export const conversationRow = (page, sessionId) => page.locator(`li.row[data-session="${sessionId}"]`);
