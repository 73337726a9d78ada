// One served page, one browser and one page for a whole test file: opened
// before its first test, closed after its last.
import { after, before } from 'node:test';
import { launchBrowser, openPage, startServer } from './harness.mjs';

// `use` receives { page, errors } once the page is open.
export function sharePage(use) {
  let server;
  let browser;
  before(async () => {
    server = await startServer();
    browser = await launchBrowser();
    use(await openPage(browser, server.url));
  });
  after(async () => {
    await browser?.close();
    await server?.close();
  });
}
