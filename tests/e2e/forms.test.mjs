// The alert rules, notification and general settings forms in Chromium.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { answer, callsOf, reloadWith } from './harness.mjs';
import { sharePage } from './shared-page.mjs';

let page;
let errors;
sharePage((opened) => ({ page, errors } = opened));

const menu = (name) => page.getByRole('menuitem', { name }).click();
const save = () => page.getByRole('button', { name: '保存' }).click();
const toast = (text) => page.locator('.ant-message-notice', { hasText: text }).waitFor();
const rows = () => page.locator('form > div', { has: page.getByText('则告警') });

const storedRules = {
  notify_type: ['local', 'email'],
  alerts: [
    {
      id: 'alertRuleId1',
      name: 'cpuPercentMetricAlert',
      metric_name: 'total_cpu_percent',
      expression: 'total_cpu_percent>80',
      enabled: false,
      severity: 'warning',
      operator: '>',
      threshold: 80,
      threshold_count: 30,
      last_trigger: '0001-01-01T00:00:00Z',
    },
    {
      id: 'r2',
      name: 'mem',
      metric_name: 'memory_usage',
      expression: 'memory_usage>=90',
      enabled: true,
      severity: 'warning',
      operator: '>',
      threshold: 1,
      threshold_count: 3,
      last_trigger: '0001-01-01T00:00:00Z',
    },
    null,
    {
      id: 'r3',
      name: 'net',
      metric_name: 'network_bytes_rec_per_sec',
      expression: 'memory_usage>90.5',
      enabled: false,
      severity: 'critical',
      operator: '<',
      threshold: 90.5,
      threshold_count: 2,
      last_trigger: '0001-01-01T00:00:00Z',
    },
  ],
};

async function openRules(rules = storedRules) {
  await reloadWith(page);
  await answer(page, 'GetAlerts', { resolve: rules });
  await menu('告警');
  await page.getByText('添加告警').waitFor();
}

// What a row shows: metric, count, operator, threshold and unit.
async function rowShows(index) {
  const row = rows().nth(index);
  return {
    metric: (await row.locator('.ant-select').first().innerText()).trim(),
    count: await row.locator('input').nth(1).inputValue(),
    operator: (await row.locator('.ant-select').nth(1).innerText()).trim(),
    threshold: await row.locator('input').nth(3).inputValue(),
    text: (await row.innerText()).replace(/\s+/g, ' ').trim(),
  };
}

async function chooseMetric(row, description) {
  await row.locator('.ant-select').first().click();
  await page.locator('.ant-select-dropdown:visible .ant-select-item-option', { hasText: description }).click();
}

describe('alert rules form', () => {
  it('loads rules, taking operator and threshold from editor-written expressions and skipping null rules', async () => {
    await openRules();
    await page.waitForFunction(() => document.querySelectorAll('form .anticon-minus-circle').length === 3);
    const [cpu, mem, net] = [await rowShows(0), await rowShows(1), await rowShows(2)];
    assert.deepEqual([cpu.metric, cpu.count, cpu.operator, cpu.threshold], ['CPU使用率', '30', '>', '80']);
    assert.deepEqual([mem.metric, mem.operator, mem.threshold], ['内存使用率', '>=', '90']);
    assert.deepEqual([net.metric, net.operator, net.threshold], ['网络接收速率', '<', '90.5']);
    assert.match(cpu.text, /^如果 CPU使用率 连续 次 > % 则告警$/);
    assert.match(net.text, /bytes\/sec 则告警$/);
    const ticked = await page.locator('.ant-checkbox-wrapper-checked').allInnerTexts();
    assert.deepEqual(ticked, ['应用内通知', 'Email']);
  });

  it('keeps every row showing the unit of its own metric after the first is removed', async () => {
    await openRules();
    await page.waitForFunction(() => document.querySelectorAll('form .anticon-minus-circle').length === 3);
    await rows().first().locator('.anticon-minus-circle').click();
    assert.equal(await rows().count(), 2);
    assert.match((await rowShows(0)).text, /内存使用率 .* % 则告警$/);
    assert.match((await rowShows(1)).text, /网络接收速率 .* bytes\/sec 则告警$/);
  });

  it('saves an added rule with the defaults and exactly the fields the editor sends', async () => {
    await openRules({ notify_type: ['local'], alerts: [] });
    await page.getByText('添加告警').click();
    const row = rows().first();
    assert.deepEqual(
      [(await rowShows(0)).count, (await rowShows(0)).operator, (await rowShows(0)).threshold],
      ['60', '>', '5'],
    );
    await chooseMetric(row, '网络发送速率');
    await page.getByText('bytes/sec').waitFor();
    await save();
    await toast('保存成功');
    const [[rules, types]] = await callsOf(page, 'SaveAlert');
    assert.deepEqual(rules, [
      {
        metric_name: 'network_bytes_sent_per_sec',
        threshold_count: 60,
        operator: '>',
        threshold: 5,
        expression: 'network_bytes_sent_per_sec>5',
      },
    ]);
    assert.deepEqual(types, ['local']);
  });

  it('sends loaded rules with their id, name and severity, and the ticked types in offered order', async () => {
    await openRules();
    await page.waitForFunction(() => document.querySelectorAll('form .anticon-minus-circle').length === 3);
    await page.locator('.ant-checkbox-wrapper', { hasText: 'WebHook' }).click();
    await page.locator('.ant-checkbox-wrapper', { hasText: 'Email' }).click();
    await save();
    await toast('保存成功');
    const [[rules, types]] = await callsOf(page, 'SaveAlert');
    assert.deepEqual(types, ['local', 'webhook']);
    assert.deepEqual(rules[1], {
      metric_name: 'memory_usage',
      threshold_count: 3,
      operator: '>=',
      threshold: 90,
      id: 'r2',
      name: 'mem',
      severity: 'warning',
      expression: 'memory_usage>=90',
    });
    assert.equal(rules[2].expression, 'network_bytes_rec_per_sec<90.5');
    for (const rule of rules) assert.ok(!('enabled' in rule) && !('last_trigger' in rule));
  });

  it('blocks a save with an empty metric and shows the default required message', async () => {
    await openRules({ notify_type: ['local'], alerts: [] });
    await page.getByText('添加告警').click();
    await save();
    await page.getByText('Please enter 0,metric_name').waitFor();
    assert.deepEqual(await callsOf(page, 'SaveAlert'), []);
  });

  it('keeps every row\'s controls in line while a validation message shows under one', async () => {
    await openRules({ notify_type: ['local'], alerts: [] });
    for (let i = 0; i < 3; i++) await page.getByText('添加告警').click();
    await chooseMetric(rows().nth(0), 'CPU使用率');
    await rows().nth(2).locator('input').nth(1).fill('');
    await save();
    await page.getByText('Please enter 1,metric_name').waitFor();
    await page.getByText('Please enter 2,threshold_count').waitFor();
    // The left edge of each control (metric, count, operator, threshold), row by row.
    const lefts = await rows().evaluateAll((els) =>
      els.map((row) => [...row.querySelectorAll('.ant-form-item-control-input')].map((el) => Math.round(el.getBoundingClientRect().left))),
    );
    assert.equal(lefts.length, 3);
    assert.ok(lefts[0].length >= 4, JSON.stringify(lefts));
    assert.deepEqual(lefts[1], lefts[0]);
    assert.deepEqual(lefts[2], lefts[0]);
  });

  it('shows a loading state, never an empty form, until the rules arrive', async () => {
    for (const settle of ['resolve', 'reject']) {
      await reloadWith(page);
      await answer(page, 'GetAlerts', { pending: true });
      await menu('告警');
      await page.locator('.ant-skeleton').waitFor();
      assert.equal(await page.getByText('添加告警').isVisible(), false, settle);
      assert.equal(await page.getByText('如果发送报警,通知').isVisible(), false, settle);
      await page.evaluate(
        ([how, rules]) => window.__standin.waiting.at(-1)[how](how === 'resolve' ? rules : 'no rules file'),
        [settle, storedRules],
      );
      await page.getByText('添加告警').waitFor();
      assert.equal(await page.locator('.ant-skeleton').count(), 0, settle);
      assert.equal(await rows().count(), settle === 'resolve' ? 3 : 0, settle);
    }
  });

  it('loads a rules answer without lists as no rows and no ticked type', async () => {
    await openRules({ notify_type: null, alerts: null });
    assert.equal(await rows().count(), 0);
    assert.deepEqual(await page.locator('.ant-checkbox-wrapper-checked').allInnerTexts(), []);
    await save();
    await toast('保存成功');
    assert.deepEqual(await callsOf(page, 'SaveAlert'), [[[], []]]);
    assert.deepEqual(errors, []);
  });

  it('saves no rows as an empty list and shows a rejected save as an error toast, keeping the rows', async () => {
    await openRules({ notify_type: ['local'], alerts: [] });
    await save();
    await toast('保存成功');
    assert.deepEqual(await callsOf(page, 'SaveAlert'), [[[], ['local']]]);

    await page.getByText('添加告警').click();
    await chooseMetric(rows().first(), 'CPU使用率');
    await answer(page, 'SaveAlert', { reject: 'open /data/alert.json: permission denied' });
    await save();
    await page.locator('.ant-message-error', { hasText: 'open /data/alert.json: permission denied' }).waitFor();
    assert.equal(await rows().count(), 1);
  });
});

describe('notification settings form', () => {
  const loaded = {
    local_timeout: 10,
    email_username: 'me@example.org',
    email_password: 's3cret',
    email_server: 'smtp.example.org',
    email_port: 587,
    email_to: 'a@example.org,b@example.org',
    webhook_url: 'http://127.0.0.1:9/hook',
    webhook_timeout: 7,
  };

  it('sends all eight keys, the hidden ones included', async () => {
    await reloadWith(page);
    await answer(page, 'GetNotifyConfig', { resolve: { ...loaded, extra_key: 'x' } });
    await menu('告警');
    await page.getByRole('tab', { name: '告警通知' }).click();
    await page.getByText('告警消息停留时间').waitFor();
    await page.locator('label', { hasText: 'WebHook通知' }).click();
    await page.getByText('WebHook回调地址').waitFor();
    assert.equal(await page.getByText('告警消息停留时间').isVisible(), false);
    await page.locator('#basic_webhook_timeout').fill('9');
    await save();
    await toast('保存成功');
    const [[sent]] = await callsOf(page, 'SaveNotifyConfig');
    assert.deepEqual(sent, { ...loaded, webhook_timeout: 9 });
  });

  it('blocks a save without a display time and logs the failure', async () => {
    await reloadWith(page);
    const logged = [];
    const onConsole = (msg) => logged.push(msg.text());
    page.on('console', onConsole);
    await menu('告警');
    await page.getByRole('tab', { name: '告警通知' }).click();
    await page.locator('#basic_local_timeout').fill('');
    await save();
    await page.waitForFunction(() => document.querySelector('.ant-form-item-explain-error') !== null);
    page.off('console', onConsole);
    assert.deepEqual(await callsOf(page, 'SaveNotifyConfig'), []);
    assert.ok(logged.some((line) => line.startsWith('Failed:')), logged.join('\n'));
  });

  it('shows a rejected load and a rejected save as error toasts', async () => {
    await reloadWith(page);
    await answer(page, 'GetNotifyConfig', { reject: 'settings unavailable' });
    await answer(page, 'SaveNotifyConfig', { reject: 'open notify.yaml: read-only file system' });
    await menu('告警');
    await page.getByRole('tab', { name: '告警通知' }).click();
    await page.locator('.ant-message-error', { hasText: 'settings unavailable' }).waitFor();
    await save();
    await page.locator('.ant-message-error', { hasText: 'open notify.yaml: read-only file system' }).waitFor();
    const [[sent]] = await callsOf(page, 'SaveNotifyConfig');
    assert.deepEqual(Object.keys(sent).sort(), Object.keys(loaded).sort());
    assert.equal(sent.local_timeout, 5);
    assert.equal(sent.email_port, 25);
  });
});

describe('settings page', () => {
  const storedTheme = () => page.evaluate(() => localStorage.getItem('dashboard-theme'));
  // The side bar takes the theme's container colour.
  const shownTheme = () =>
    getComputedStyle(document.querySelector('.ant-layout-sider')).backgroundColor === 'rgb(255, 255, 255)' ? 'light' : 'dark';
  const shownLight = () =>
    page.$eval('.ant-card', (el) => getComputedStyle(el).backgroundColor === 'rgb(255, 255, 255)');

  async function openSettings(storedValue = null) {
    await reloadWith(page, storedValue);
    await answer(page, 'GetConfig', { resolve: { frequency: 5, enable_log: false, other: 1 } });
    await menu('设置');
    await page.getByText('监控频率').waitFor();
    await page.waitForFunction(() => document.querySelector('#frequency')?.value === '5');
  }

  it('blocks a save with an empty frequency and calls nothing', async () => {
    await openSettings();
    await page.locator('#frequency').fill('');
    await save();
    await page.getByText('监控频率 is required!').waitFor();
    assert.deepEqual(await callsOf(page, 'SaveConfig'), []);
  });

  it('applies a chosen theme at once and stores it only when the save succeeds', async () => {
    await openSettings();
    assert.equal(await page.locator('.ant-switch').getAttribute('aria-checked'), 'false');
    await page.locator('label', { hasText: '亮色' }).click();
    assert.equal(await shownLight(), true);
    assert.equal(await storedTheme(), null);
    const emitted = await page.evaluate(() => window.__standin.emitted);
    assert.deepEqual(emitted, [{ name: 'theme-change', items: ['light'] }]);

    await answer(page, 'SaveConfig', { reject: 'json: cannot unmarshal number 1.5 into frequency' });
    await save();
    await page.locator('.ant-message-error', { hasText: 'cannot unmarshal number 1.5' }).waitFor();
    assert.equal(await storedTheme(), null, 'a rejected save stores no theme');
    assert.equal(await shownLight(), true);

    await answer(page, 'SaveConfig', { resolve: null });
    await save();
    await toast('保存成功');
    assert.equal(await storedTheme(), 'light');
    assert.deepEqual((await callsOf(page, 'SaveConfig')).at(-1), [{ frequency: 5, enable_log: false }]);
  });

  // The control starts at the stored theme each time the page opens, and the
  // window agrees with it: a choice left unsaved ends with the page.
  for (const [stored, chosen, saved, after] of [
    [null, '亮色', false, 'dark'],
    ['light', '暗色', false, 'light'],
    [null, '亮色', true, 'light'],
  ]) {
    it(`with ${stored ?? 'nothing'} stored, ${chosen} chosen and ${saved ? '' : 'not '}saved, shows ${after} after leaving`, async () => {
      await openSettings(stored);
      await page.locator('label', { hasText: chosen }).click();
      if (saved) {
        await save();
        await toast('保存成功');
      }
      await menu('监控大盘');
      await page.locator('#layout_main').waitFor();
      assert.equal(await page.evaluate(shownTheme), after);
      await menu('设置');
      await page.getByText('监控频率').waitFor();
      const checked = await page.locator('.ant-radio-button-wrapper-checked').innerText();
      assert.equal(checked.trim(), after === 'light' ? '亮色' : '暗色');
      assert.equal(await page.evaluate(shownTheme), after);
    });
  }

  it('keeps the stored theme when the theme control is not touched', async () => {
    await openSettings('light');
    await page.locator('#frequency').fill('10');
    await page.locator('.ant-switch').click();
    await save();
    await toast('保存成功');
    assert.deepEqual(await callsOf(page, 'SaveConfig'), [[{ frequency: 10, enable_log: true }]]);
    assert.equal(await storedTheme(), 'light');
    assert.deepEqual(errors, []);
  });
});
