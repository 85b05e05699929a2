// One real service and one browser for the tests of a describe block.
import { after, before } from 'node:test';
import { startService } from './service.mjs';
import { launchBrowser } from './browser.mjs';

/**
 * Starts the service (options as for startService) and the browser before the block's tests and stops both
 * after them; `ready(service, browser)` hands them to the block.
 */
export function withServiceAndBrowser(ready, options = {}) {
  let service;
  let browser;
  before(async () => {
    service = await startService(options);
    browser = await launchBrowser();
    ready(service, browser);
  });
  after(async () => {
    await browser?.close();
    await service?.stop();
  });
}
