// The page frame in Chromium: alert notice, theme choice and storage, the
// metric history across page switches.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { backendEmit, dataEvent, metric, reloadWith } from './harness.mjs';
import { sharePage } from './shared-page.mjs';

let page;
let errors;
sharePage((opened) => ({ page, errors } = opened));

// The header bar takes the theme's container colour.
async function shownTheme() {
  const color = await page.$eval('.ant-layout-header', (el) => getComputedStyle(el).backgroundColor);
  if (color === 'rgb(255, 255, 255)') return 'light';
  if (color === 'rgb(20, 20, 20)') return 'dark';
  return color;
}

const storedTheme = () => page.evaluate(() => localStorage.getItem('dashboard-theme'));
const noticeCount = () => page.locator('.ant-notification-notice').count();

describe('alert notice', () => {
  it('shows the local time and the rule text, stacks, and closes after 5 seconds', async () => {
    await reloadWith(page);
    const rule = { metric_name: 'memory_usage', operator: '>', threshold: 90, name: 'mem' };
    // 06:05:09 UTC is 14:05:09 in the fixed time zone of the test browser.
    const fired = metric('memory_usage', 91.237, null, '2025-03-01T06:05:09.987654321Z');
    await backendEmit(page, 'AlertNotify', rule, fired);
    const notice = page.locator('.ant-notification-notice').first();
    await notice.waitFor();
    const opened = Date.now();
    assert.equal(await notice.locator('.ant-notification-notice-title').innerText(), '14:05:09发生报警');
    assert.equal(
      await notice.locator('.ant-notification-notice-description').innerText(),
      'memory_usage: 91.24>90(告警阈值)',
    );
    assert.equal(await notice.locator('.ant-notification-notice-icon-warning').count(), 1);

    await backendEmit(page, 'AlertNotify', { ...rule, threshold: 80 }, { ...fired, value: 85 });
    await page.waitForFunction(() => document.querySelectorAll('.ant-notification-notice').length === 2);

    await page.waitForTimeout(Math.max(0, 4000 - (Date.now() - opened)));
    assert.ok((await noticeCount()) >= 1, 'the notice is still open after 4 s');
    await page.waitForFunction(() => document.querySelectorAll('.ant-notification-notice').length === 0, null, {
      timeout: 8000,
    });
    const life = Date.now() - opened;
    assert.ok(life >= 4900 && life < 10000, `notice life ${life} ms`);
  });

  it('can be closed by the user before its time, whatever page is shown', async () => {
    await page.getByRole('menuitem', { name: '设置' }).click();
    await backendEmit(
      page,
      'AlertNotify',
      { metric_name: 'total_cpu_percent', operator: '>', threshold: 80 },
      metric('total_cpu_percent', 85.434),
    );
    await page.getByText('total_cpu_percent: 85.43>80(告警阈值)').waitFor();
    await page.locator('.ant-notification-notice-close').click();
    await page.locator('.ant-notification-notice').waitFor({ state: 'detached', timeout: 2000 });
  });
});

describe('theme', () => {
  for (const [stored, expected] of [
    [null, 'dark'],
    ['light', 'light'],
    ['blue', 'dark'],
    ['', 'dark'],
  ]) {
    it(`starts ${expected} with ${stored === null ? 'nothing' : JSON.stringify(stored)} stored`, async () => {
      await reloadWith(page, stored);
      assert.equal(await shownTheme(), expected);
      assert.equal(await storedTheme(), stored);
    });
  }

  it('switches at once on "theme-change" without storing it', async () => {
    await reloadWith(page);
    await page.evaluate(() => window.corvanta.events.emit('theme-change', 'light'));
    assert.equal(await shownTheme(), 'light');
    assert.equal(await storedTheme(), null);
    await page.reload();
    await page.waitForSelector('#app');
    assert.equal(await shownTheme(), 'dark');
  });
});

describe('window drag regions', () => {
  it('mark the bars and the empty parts of tab strip and menu, not the tabs or items', async () => {
    await reloadWith(page);
    // The shell registers the drag style as not inherited; do the same here.
    const marks = await page.evaluate(() => {
      CSS.registerProperty({ name: '--corvanta-drag', syntax: '*', inherits: false });
      const mark = (selector) =>
        getComputedStyle(document.querySelector(selector)).getPropertyValue('--corvanta-drag').trim();
      return Object.fromEntries(
        [
          '.ant-layout-header',
          '.ant-layout-header .ant-tabs-nav-wrap',
          '.ant-layout-header .ant-tabs-tab',
          '.ant-layout-sider',
          '.ant-layout-sider-children',
          '.ant-layout-sider .ant-menu',
          '.ant-layout-sider .ant-menu-item',
          '#layout_main',
        ].map((selector) => [selector, mark(selector)]),
      );
    });
    assert.deepEqual(marks, {
      '.ant-layout-header': 'drag',
      '.ant-layout-header .ant-tabs-nav-wrap': 'drag',
      '.ant-layout-header .ant-tabs-tab': '',
      '.ant-layout-sider': 'drag',
      '.ant-layout-sider-children': 'drag',
      '.ant-layout-sider .ant-menu': 'drag',
      '.ant-layout-sider .ant-menu-item': '',
      '#layout_main': '',
    });
  });
});

describe('metric store in the frame', () => {
  const cpuLine = () => page.locator('#layout_main div', { hasText: /^CPU使用率\d+%$/ }).innerText();

  it('keeps the history across page switches and comes back on the first tab', async () => {
    await reloadWith(page);
    for (const value of [10, 20, 30]) {
      await backendEmit(page, 'updateMonitorDataList', dataEvent([metric('total_cpu_percent', value)]));
    }
    await page.getByRole('tab', { name: 'CPU' }).click();
    await page.getByText('30 %').waitFor();
    await page.getByRole('menuitem', { name: '告警' }).click();
    await page.getByText('添加告警').waitFor();
    // Data that arrives while another page is shown is kept too.
    await backendEmit(page, 'updateMonitorDataList', dataEvent([metric('total_cpu_percent', 42)]));
    await page.getByRole('menuitem', { name: '监控大盘' }).click();
    await page.locator('.ant-tabs-tab-active', { hasText: '总览' }).waitFor();
    assert.equal((await cpuLine()).replace(/\s/g, ''), 'CPU使用率42%');
    const listeners = await page.evaluate(() => window.__standin.listenerCount('updateMonitorDataList'));
    assert.equal(listeners, 1, 'one data listener, however often the pages switch');

    // A payload without a list changes nothing and does not break the page.
    await backendEmit(page, 'updateMonitorDataList', { Metrics: null, MetricGroup: 'cpu_collector' });
    assert.equal((await cpuLine()).replace(/\s/g, ''), 'CPU使用率42%');
    assert.deepEqual(errors, []);
  });
});
