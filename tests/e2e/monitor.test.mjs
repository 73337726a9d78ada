// The monitoring views in Chromium, fed through the stand-in bridge.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { answer, backendEmit, callsOf, dataEvent, metric, reloadWith, tooltipAt } from './harness.mjs';
import { sharePage } from './shared-page.mjs';

let page;
let errors;
sharePage((opened) => ({ page, errors } = opened));

const tab = (name) => page.getByRole('tab', { name, exact: true }).click();
const statistic = (title) =>
  page.locator('.ant-statistic', { has: page.locator('.ant-statistic-title', { hasText: new RegExp(`^${title}$`) }) });
const statisticValue = async (title) => (await statistic(title).first().locator('.ant-statistic-content').innerText()).trim();

const processes = [
  { Pid: 101, Name: 'busy', CPU: 12.6, TimeTotal: 90, Thread: 4, Status: ['running'], Username: 'root' },
  { Pid: 7, Name: 'old', CPU: 3.2, TimeTotal: 3600, Thread: 1, Status: ['sleep'], Username: 'me' },
  ...Array.from({ length: 8 }, (_, i) => ({
    Pid: 200 + i,
    Name: `p${i}`,
    CPU: 1 - i / 10,
    TimeTotal: i,
    Thread: 1,
    Status: ['sleep'],
    Username: 'me',
  })),
];

describe('network figures', () => {
  for (const [rate, shown] of [
    [0.98, '0.98 B/S'],
    [1048576, '1 MB/S'],
    [0, '0 B/S'],
  ]) {
    it(`a rate of ${rate} bytes/s shows ${shown}`, async () => {
      await backendEmit(
        page,
        'updateMonitorDataList',
        dataEvent([
          metric('network_bytes_sent_per_sec', rate),
          metric('network_bytes_rec_per_sec', rate),
          metric('network_bytes_sent', 1536),
          metric('network_bytes_rec', 123),
        ]),
      );
      // The overview's summary and the network view both show it.
      assert.equal(await statisticValue('上传速率'), shown);
      await tab('网络');
      assert.equal(await statisticValue('上传速率'), shown);
      assert.equal(await statisticValue('下载速率'), shown);
      assert.equal(await statisticValue('上传'), '1.5 KB');
      assert.equal(await statisticValue('下载'), '123 B');
      await tab('总览');
    });
  }
});

describe('process table', () => {
  it('shows the latest ten processes in the order sent, with rounded CPU and CPU time', async () => {
    await backendEmit(page, 'updateMonitorDataList', dataEvent([metric('process.CPU', null, processes)]));
    const rows = page.locator('.ant-table-tbody tr.ant-table-row');
    await rows.first().waitFor();
    assert.equal(await rows.count(), 10);
    const cells = async (i) => (await rows.nth(i).locator('td').allInnerTexts()).map((t) => t.trim());
    assert.deepEqual(await cells(0), ['101', 'busy', '13', '1分30秒', '4', 'root']);
    assert.deepEqual(await cells(1), ['7', 'old', '3', '1小时', '1', 'me']);
    assert.deepEqual((await cells(9)).slice(0, 2), ['207', 'p7']);
    const headers = (await page.locator('.ant-table-thead th').allInnerTexts()).map((t) => t.trim());
    assert.deepEqual(headers, ['进程ID', '进程名', 'CPU%', 'CPU时间', '线程', '用户']);
  });
});

describe('disk view', () => {
  it('draws a bar per volume with its label and rounded percent', async () => {
    await backendEmit(
      page,
      'updateMonitorDataList',
      dataEvent([
        metric('disk_usage', [
          { total: 1, used: 1, free: 0, usedPercent: 45.678, labels: { disk_device: '/dev/sda1', disk_path: '/', fs_type: 'ext4' } },
          { total: 1, used: 1, free: 0, usedPercent: 3, labels: { disk_device: '/dev/sdb1', disk_path: '/data', fs_type: 'ext4' } },
        ]),
        metric('disk_total_read_bytes_per_second', 1536),
        metric('disk_total_write_bytes_per_second', 0),
      ]),
    );
    await tab('磁盘');
    const labels = await page.locator('.chart_label').allInnerTexts();
    assert.deepEqual(labels, ['设备名:/', '设备名:/data']);
    const bars = await page.locator('#layout_main .ant-progress').evaluateAll((els) =>
      els.map((el) => el.querySelector('[aria-valuenow]')?.getAttribute('aria-valuenow') ?? el.innerText.trim()),
    );
    assert.deepEqual(bars, ['45.68%', '3%']);
    const text = (await page.locator('#layout_main').innerText()).replace(/\s+/g, ' ');
    assert.match(text, /磁盘读取速率: 1\.5 KB\/S/);
    assert.match(text, /磁盘写入速率：0 B\/S/);
    await tab('总览');
  });
});

describe('host facts and cores', () => {
  it('leaves the host facts empty until GetSysInfo answers, then shows them', async () => {
    await answer(page, 'GetSysInfo', { pending: true });
    await tab('CPU');
    await tab('总览');
    // The description list's item text, less its label.
    const item = async (label) => {
      const text = await page.locator('.ant-descriptions-item', { hasText: label }).innerText();
      return text.trim().slice(label.length).trim();
    };
    await page.locator('.ant-descriptions-item', { hasText: '总内存' }).waitFor();
    for (const label of ['主机名', '内网地址', '公网地址', '处理器', '核心数', '总内存']) {
      assert.equal(await item(label), '', label);
    }
    await page.evaluate(() =>
      window.__standin.waiting.at(-1).resolve({
        hostname: 'box',
        cpu_model: 'Test CPU',
        cpu_cores: 4,
        public_ip: '',
        local_ip: '10.1.2.3',
        total_memory_gb: 16,
      }),
    );
    await page.getByText('16 GB').waitFor();
    assert.equal(await item('主机名'), 'box');
    assert.equal(await item('核心数'), '4');
    assert.equal(await item('总内存'), '16 GB');
  });

  it('shows the real core count: the per-core list, else the host facts', async () => {
    await reloadWith(page);
    await answer(page, 'GetSysInfo', {
      resolve: { hostname: 'h', cpu_model: 'm', cpu_cores: 6, public_ip: '', local_ip: '', total_memory_gb: 8 },
    });
    await tab('CPU');
    await page.getByText('6 核').waitFor();
    const cores = [0, 1, 2, 3].map((idx) => ({ idx, core_usage_percent: 10 * idx }));
    await backendEmit(page, 'updateMonitorDataList', dataEvent([metric('cpu_core_usage_percent', null, cores)]));
    await page.getByText('4 核').waitFor();
    // With the per-core list at hand the host facts are not asked again.
    const asked = (await callsOf(page, 'GetSysInfo')).length;
    await tab('内存');
    await tab('CPU');
    assert.equal((await callsOf(page, 'GetSysInfo')).length, asked);
  });

  it('shows 0, never NaN, before the first samples', async () => {
    await reloadWith(page);
    for (const name of ['总览', 'CPU', '内存', '网络', '磁盘']) {
      await tab(name);
      const text = await page.locator('#layout_main').innerText();
      assert.doesNotMatch(text, /NaN|undefined/, `${name} view`);
    }
    await tab('内存');
    const text = (await page.locator('#layout_main').innerText()).replace(/\s+/g, ' ');
    assert.match(text, /内存使用率: 0 %/);
    assert.match(text, /物理内存：0GB/);
    assert.deepEqual(errors, []);
  });
});

describe('charts', () => {
  const card = (title) =>
    page.locator('.ant-card').filter({ has: page.locator('.ant-card-head-title', { hasText: new RegExp(`^${title}$`) }) });
  const second = (s) => `2025-03-01T14:05:${String(s).padStart(2, '0')}.5+08:00`;
  // Samples of several metrics at the given seconds, each value from `value(s)`.
  const samples = (names, seconds, value) =>
    backendEmit(page, 'updateMonitorDataList', dataEvent(seconds.flatMap((s) => names.map((name) => metric(name, value(s), null, second(s))))));

  // A sample reaches a chart's canvas two display frames after its event: the
  // view takes it at the next frame, the chart draws at the one after.
  const framesPassed = () =>
    page.evaluate(() => new Promise((r) => {
      const wait = (n) => (n === 0 ? setTimeout(r) : requestAnimationFrame(() => wait(n - 1)));
      wait(3);
    }));
  // Each chart clears its canvas once per drawing; counting starts once what
  // was sent before has been drawn.
  const countDraws = async () => {
    await framesPassed();
    await page.evaluate(() => {
      if (!window.__drawCount) {
        const clear = CanvasRenderingContext2D.prototype.clearRect;
        CanvasRenderingContext2D.prototype.clearRect = function count(...args) {
          window.__drawCount.n += 1;
          return clear.apply(this, args);
        };
      }
      window.__drawCount = { n: 0 };
    });
  };
  const draws = async () => {
    await framesPassed();
    return page.evaluate(() => window.__drawCount.n);
  };

  it('redraw once per frame, only the charts whose data changed, and never while idle or hovered', async () => {
    await reloadWith(page);
    const overview = ['total_cpu_percent', 'memory_usage', 'network_bytes_sent_per_sec', 'network_bytes_rec_per_sec'];
    await samples(overview, [1, 2], (s) => 10 * s);
    await countDraws();
    // Six collectors' events in one go: each of the overview's four charts draws once.
    await page.evaluate(
      ([names, ts]) => {
        for (const name of names) window.__standin.backendEmit('updateMonitorDataList', { Metrics: [{ timestamp: ts, name, value: 42, values: null, labels: {} }], MetricGroup: 'x' });
        window.__standin.backendEmit('updateMonitorDataList', { Metrics: [{ timestamp: ts, name: 'process.total.count', value: 3, values: null, labels: {} }], MetricGroup: 'y' });
      },
      [overview, second(3)],
    );
    assert.equal(await draws(), 4);
    await countDraws();
    await samples(['memory_usage'], [4], () => 50);
    assert.equal(await draws(), 1);
    await countDraws();
    await tooltipAt(page, card('内存'), 0.99);
    await page.waitForTimeout(300);
    assert.equal(await draws(), 0);
  });

  it('show the time and value of the point under the pointer', async () => {
    await reloadWith(page);
    await samples(['total_cpu_percent', 'memory_usage', 'network_bytes_sent_per_sec', 'disk_total_read_bytes_per_second'], [9, 10, 11], (s) => s * 5.6789);
    const cores = [0, 1, 2, 3].map((idx) => ({ idx, core_usage_percent: 20 * idx + 0.123 }));
    await backendEmit(page, 'updateMonitorDataList', dataEvent([metric('cpu_core_usage_percent', null, cores)]));
    const cases = [
      ['总览', () => card('CPU'), 0.99, '2025/03/01 14:05:11', 'total_cpu_percent 62.47%'],
      ['总览', () => card('内存'), 0.01, '2025/03/01 14:05:09', 'memory_usage 51.11%'],
      ['总览', () => page.locator('.ant-row', { hasText: '上传速率' }).last(), 0.5, '2025/03/01 14:05:10', 'network_bytes_sent_per_sec 56.79'],
      ['磁盘', () => card('磁盘读'), 0.99, '2025/03/01 14:05:11', 'disk_total_read_bytes_per_second 62.47'],
      ['CPU', () => card('多核使用率'), 0.625, 'CPU2', 'core_usage_percent 40.12'],
    ];
    for (const [tabName, where, share, title, item] of cases) {
      await tab(tabName);
      assert.deepEqual(await tooltipAt(page, where(), share), { title, item }, `${tabName}: ${title}`);
    }
    await tab('总览');
    assert.deepEqual(errors, []);
  });

  it('fill the rate areas at opacity 0.6, the red disk charts included', async () => {
    await reloadWith(page);
    await samples(['network_bytes_sent_per_sec', 'disk_total_read_bytes_per_second'], [1, 2, 3], () => 500);
    // The canvas's own alpha inside the area, read where no grid line or axis
    // is: the most common alpha among the area's pixels down the plot's middle.
    const areaAlpha = (where) =>
      where.evaluate((root) => {
        const canvas = root.querySelector('canvas');
        const plot = root.querySelector('.u-over').getBoundingClientRect();
        const box = canvas.getBoundingClientRect();
        const scale = canvas.width / box.width;
        const x = Math.round((plot.left - box.left + plot.width / 2) * scale);
        const top = Math.round((plot.top - box.top + plot.height * 0.3) * scale);
        const rows = Math.round(plot.height * 0.6 * scale);
        const data = canvas.getContext('2d').getImageData(x, top, 1, rows).data;
        const counts = new Map();
        for (let i = 0; i < data.length; i += 4) counts.set(data[i + 3], (counts.get(data[i + 3]) ?? 0) + 1);
        return [...counts].sort((a, b) => b[1] - a[1])[0][0];
      });
    for (const [tabName, where] of [
      ['网络', () => page.locator('.ant-card').filter({ has: page.locator('canvas') }).first()],
      ['磁盘', () => card('磁盘读')],
    ]) {
      await tab(tabName);
      await framesPassed();
      assert.ok(Math.abs((await areaAlpha(where())) - 0.6 * 255) <= 2, tabName);
    }
    await tab('总览');
  });

  it('leave nothing of an earlier drawing above a series that fell', async () => {
    await reloadWith(page);
    await tab('内存');
    const start = Date.parse('2025-03-01T06:00:00Z');
    const run = (from, count, value) =>
      backendEmit(
        page,
        'updateMonitorDataList',
        dataEvent(Array.from({ length: count }, (_, i) => metric('memory_usage', value, null, new Date(start + (from + i) * 1000).toISOString()))),
      );
    // A peak, drawn; then a full history of low samples pushes it out.
    await run(0, 3, 90);
    await framesPassed();
    await run(3, 101, 10);
    await framesPassed();
    // The live canvas's alpha over the plot's upper three quarters: nothing
    // drawn there any more (grid lines and labels live on their own layer).
    const drawnAbove = await card('内存使用率').evaluate((root) => {
      const canvas = root.querySelector('canvas');
      const plot = root.querySelector('.u-over').getBoundingClientRect();
      const box = canvas.getBoundingClientRect();
      const scale = canvas.width / box.width;
      const data = canvas
        .getContext('2d')
        .getImageData(
          Math.round((plot.left - box.left) * scale),
          Math.round((plot.top - box.top) * scale),
          Math.round(plot.width * scale),
          Math.round(plot.height * 0.75 * scale),
        ).data;
      let count = 0;
      for (let i = 3; i < data.length; i += 4) if (data[i] !== 0) count += 1;
      return count;
    });
    assert.equal(drawnAbove, 0);
    await tab('总览');
  });

  it('keep the last 101 of 200 samples', async () => {
    await reloadWith(page);
    const start = Date.parse('2025-03-01T06:00:00Z');
    await backendEmit(
      page,
      'updateMonitorDataList',
      dataEvent(Array.from({ length: 200 }, (_, i) => metric('total_cpu_percent', i / 2, null, new Date(start + i * 1000).toISOString()))),
    );
    assert.deepEqual(await tooltipAt(page, card('CPU'), 0.001), { title: '2025/03/01 14:01:39', item: 'total_cpu_percent 49.5%' });
    assert.deepEqual(await tooltipAt(page, card('CPU'), 0.999), { title: '2025/03/01 14:03:19', item: 'total_cpu_percent 99.5%' });
  });
});

describe('progress figures', () => {
  // Every ring and bar shows its number at every value; at 100 the component
  // library would otherwise put its success tick there and turn the bar green.
  const cases = [
    ['总览', 'total_cpu_percent', 'CPU ring'],
    ['总览', 'memory_usage', 'memory ring'],
    ['总览', 'disk_usage', 'volume bar'],
    ['CPU', 'total_cpu_percent', 'CPU bar'],
    ['内存', 'memory_usage', 'memory bar'],
    ['磁盘', 'disk_usage', 'volume bar'],
  ];
  const sample = (name, value) =>
    name === 'disk_usage'
      ? metric(name, [{ usedPercent: value, labels: { disk_path: '/' } }])
      : metric(name, value);

  for (const [view, name, what] of cases) {
    it(`the ${what} on ${view} shows 100% when full, and its number below`, async () => {
      await tab(view);
      for (const [value, shown] of [[100, '100%'], [99.996, '100%'], [37.5, view === '总览' && name !== 'disk_usage' ? '38%' : '37.5%']]) {
        await backendEmit(page, 'updateMonitorDataList', dataEvent([sample(name, value)]));
        const progress = await page.locator('#layout_main .ant-progress').evaluateAll((els) =>
          els.map((el) => ({ text: el.innerText.trim(), tick: !!el.querySelector('.anticon-check, .anticon-check-circle'), success: el.className.includes('status-success') })),
        );
        assert.ok(progress.some((p) => p.text === shown), `${value}: ${JSON.stringify(progress)}`);
        assert.deepEqual(progress.filter((p) => p.tick || p.success), [], `${value}`);
      }
      await tab('总览');
    });
  }
});

describe('layout', () => {
  it('keeps a gap between each overview label and its figure, however narrow the window', async () => {
    await reloadWith(page);
    await backendEmit(
      page,
      'updateMonitorDataList',
      dataEvent(['total_cpu_percent', 'sys_cpu_percent', 'user_cpu_percent'].map((name) => metric(name, 100))),
    );
    try {
      for (const [width, height] of [[1280, 768], [900, 600], [700, 500]]) {
        await page.setViewportSize({ width, height });
        const lines = await page.locator('.figure-line').evaluateAll((els) =>
          els.map((el) => {
            const [label, value] = [...el.children].map((child) => child.getBoundingClientRect());
            const figure = document.createRange();
            figure.selectNodeContents(el.lastElementChild);
            return { text: el.innerText.replace(/\s+/g, ''), gap: value.left - label.right, valueLines: figure.getClientRects().length };
          }),
        );
        assert.equal(lines.length, 5);
        for (const line of lines) {
          assert.ok(line.gap >= 4, `${width}x${height} ${JSON.stringify(line)}`);
          assert.equal(line.valueLines, 1, `${width}x${height} ${JSON.stringify(line)}`);
        }
      }
    } finally {
      await page.setViewportSize({ width: 1280, height: 768 });
    }
  });

  it('shows the process table empty before the first sample in Chinese, not the library\'s English', async () => {
    await reloadWith(page);
    for (const name of ['总览', 'CPU']) {
      await tab(name);
      const empty = page.locator('#layout_main .ant-table-placeholder');
      assert.equal((await empty.innerText()).trim(), '暂无数据', name);
      assert.doesNotMatch(await page.locator('#layout_main').innerText(), /No data/);
    }
    await tab('总览');
  });
});

describe('active bars', () => {
  it('keep their shine moving on the CPU and memory views, by a slow timer rather than a frame-rate animation', async () => {
    for (const name of ['CPU', '内存']) {
      await tab(name);
      const shine = () =>
        page.$eval('#layout_main .ant-progress-status-active .ant-progress-track', (el) => {
          const style = getComputedStyle(el, '::after');
          return { transform: style.transform, opacity: style.opacity, animation: style.animationName };
        });
      const seen = [];
      for (let i = 0; i < 12; i++) {
        seen.push(await shine());
        await page.waitForTimeout(200);
      }
      assert.ok(seen.every((s) => s.animation === 'none'), JSON.stringify(seen[0]));
      assert.ok(new Set(seen.map((s) => `${s.transform} ${s.opacity}`)).size >= 4, `${name}: ${JSON.stringify(seen)}`);
    }
    await tab('总览');
  });
});
