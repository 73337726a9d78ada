// The page's style elements made while it runs, in headless Chromium with the
// stand-in bridge: their bytes once the first figures are drawn, after a walk
// through every tab and page, and after theme switches on the settings page.
// The style sheet the build ships is not counted: it is parsed once, where
// style elements made at run time are built, inserted and matched anew.
// Usage: node bench/page-styles-chromium.mjs [switches]
// (CORVANTA_PAGE_DIR=<a built page> measures another build's page.)
import { backendEmit, launchBrowser, openPage, startServer } from '../tests/e2e/harness.mjs';

const switches = Number(process.argv[2] ?? 10);
const sample = (name, value, values = null) => ({ timestamp: '2025-03-01T14:05:09+08:00', name, value, values, labels: {} });
const run = [
  [sample('total_cpu_percent', 42), sample('user_cpu_percent', 30), sample('sys_cpu_percent', 12)],
  [sample('cpu_core_usage_percent', null, [{ idx: 0, core_usage_percent: 40 }, { idx: 1, core_usage_percent: 7 }])],
  [sample('memory_total', 2 ** 34), sample('memory_used', 2 ** 33), sample('memory_usage', 50), sample('memory_available', 2 ** 33)],
  [sample('network_bytes_sent_per_sec', 400), sample('network_bytes_rec_per_sec', 9e5)],
];

const server = await startServer();
const browser = await launchBrowser();
try {
  const { page } = await openPage(browser, server.url);
  const bytes = () =>
    page.evaluate(() => {
      const list = [...document.querySelectorAll('style')];
      return { elements: list.length, bytes: list.reduce((sum, s) => sum + new Blob([s.textContent]).size, 0) };
    });
  const settle = () => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 50))));
  for (const metrics of run) await backendEmit(page, 'updateMonitorDataList', { Metrics: metrics, MetricGroup: 'bench' });
  const rows = [['first figures', await bytes()]];

  for (const tab of ['CPU', '内存', '网络', '磁盘', '总览']) {
    await page.getByRole('tab', { name: tab, exact: true }).click();
    await settle();
  }
  for (const menu of ['告警', '设置']) {
    await page.getByRole('menuitem', { name: menu }).click();
    await settle();
  }
  rows.push(['every tab and page', await bytes()]);

  await page.getByText('暗色', { exact: true }).waitFor();
  for (let i = 0; i < switches; i++) {
    await page.getByText(i % 2 ? '暗色' : '亮色', { exact: true }).click();
    await settle();
  }
  rows.push([`${switches} theme switches`, await bytes()]);

  for (const [when, { elements, bytes: total }] of rows) {
    console.log(`${when.padEnd(24)} ${String(elements).padStart(4)} style elements ${(total / 1024).toFixed(1).padStart(8)} KiB`);
  }
} finally {
  await browser.close();
  await server.close();
}
