// Debian's chromium driven by playwright-core (no browser download).
import { chromium } from 'playwright-core';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { ROOT } from './service.mjs';

export const ARTIFACTS = join(ROOT, 'e2e/artifacts');

export async function launchBrowser() {
  return chromium.launch({
    executablePath: process.env.QVO_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--use-fake-ui-for-media-stream',
      '--use-fake-device-for-media-stream',
      '--autoplay-policy=no-user-gesture-required',
    ],
  });
}

/** A fresh browser context (its own local storage) with a page; console errors are collected. */
export async function newPage(browser, options = {}) {
  const context = await browser.newContext({ viewport: { width: 1440, height: 900 }, locale: 'zh-CN', ...options });
  const page = await context.newPage();
  const consoleErrors = [];
  page.on('pageerror', (error) => consoleErrors.push(String(error)));
  return { context, page, consoleErrors };
}

/** Saves a screenshot under e2e/artifacts/ and answers its path. */
export async function screenshot(page, name) {
  mkdirSync(ARTIFACTS, { recursive: true });
  const path = join(ARTIFACTS, `${name}.png`);
  await page.screenshot({ path, fullPage: false });
  return path;
}

/** Signs in through the agent sign-in page. */
export async function signInAsAgent(page, base, username, password) {
  await page.goto(`${base}/agent/login`);
  await page.getByPlaceholder('账号 / 手机号').fill(username);
  await page.getByPlaceholder('密码').fill(password);
  await page.getByRole('button', { name: '登 录' }).click();
}

/** Signs in through the admin sign-in page and waits for the dashboard. */
export async function signInAsAdmin(page, base, username, password) {
  await page.goto(`${base}/admin/login`);
  await page.getByPlaceholder('管理员账号').fill(username);
  await page.getByPlaceholder('密码').fill(password);
  await page.getByRole('button', { name: '登 录' }).click();
  await page.waitForURL((url) => url.pathname === '/admin/dashboard', { timeout: 15000 });
}
