// The page's live layer in Chromium: what a sample writes into the page, in
// how many frames, and nothing at all while the page is hidden.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { backendEmit, dataEvent, metric, reloadWith, tooltipAt } from './harness.mjs';
import { sharePage } from './shared-page.mjs';

let page;
let errors;
sharePage((opened) => ({ page, errors } = opened));

const tab = (name) => page.getByRole('tab', { name, exact: true }).click();
const card = (title) =>
  page.locator('.ant-card').filter({ has: page.locator('.ant-card-head-title', { hasText: new RegExp(`^${title}$`) }) });
const nextFrame = () => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r))));

const second = (s) => new Date(Date.parse('2025-03-01T06:00:00Z') + s * 1000).toISOString();

const process = (pid, name, cpu, seconds, threads = 1, user = 'me') => ({
  Pid: pid,
  Name: name,
  CPU: cpu,
  TimeTotal: seconds,
  Thread: threads,
  Status: ['sleep'],
  Username: user,
});
const tenProcesses = [
  process(101, 'busy', 12.6, 90, 4, 'root'),
  process(7, 'old', 3.2, 3600),
  ...Array.from({ length: 8 }, (_, i) => process(200 + i, `p${i}`, 1 - i / 10, i)),
];

// One collection run: the six collectors' events, each metric at `s`.
function collectionRun(s, { cpu = 10, sys = 5, user = 4, memory = 40, processes = tenProcesses } = {}) {
  const at = second(s);
  const m = (name, value, values = null) => metric(name, value, values, at);
  return [
    dataEvent([m('total_cpu_percent', cpu), m('sys_cpu_percent', sys), m('user_cpu_percent', user)], 'cpu_collector'),
    dataEvent([m('cpu_core_usage_percent', null, [0, 1, 2, 3].map((idx) => ({ idx, core_usage_percent: cpu + idx })))], 'cpu_core_collector'),
    dataEvent([m('memory_usage', memory), m('memory_total', 16 * 2 ** 30), m('memory_used', 6 * 2 ** 30), m('memory_available', 10 * 2 ** 30)], 'memory_collector'),
    dataEvent([m('network_bytes_sent', 1536), m('network_bytes_rec', 123), m('network_bytes_sent_per_sec', 1000), m('network_bytes_rec_per_sec', 2000)], 'network_collector'),
    dataEvent([m('disk_usage', [{ usedPercent: 45.678, labels: { disk_path: '/' } }]), m('disk_total_read_bytes_per_second', 10), m('disk_total_write_bytes_per_second', 20)], 'disk_collector'),
    dataEvent([m('process.total.count', 1100), m('process.CPU', null, processes)], 'process_collector'),
  ];
}

// Runs `act(arg)` in the page and returns how many display frames the page
// asked for meanwhile.
function framesAskedDuring(act, arg) {
  return page.evaluate(
    ([source, value]) => {
      const ask = window.requestAnimationFrame;
      let asked = 0;
      window.requestAnimationFrame = (callback) => {
        asked += 1;
        return ask(callback);
      };
      try {
        new Function('value', `(${source})(value)`)(value);
      } finally {
        window.requestAnimationFrame = ask;
      }
      return asked;
    },
    [act.toString(), arg],
  );
}

// Delivers the events in one go, as the shell delivers a run.
const deliver = (events) =>
  framesAskedDuring((list) => {
    for (const event of list) window.__standin.backendEmit('updateMonitorDataList', event);
  }, events);

// Starts recording every change to the page's DOM and every chart drawing
// (each uPlot drawing clears its canvas once).
function startWatching() {
  return page.evaluate(() => {
    if (!window.__clears) {
      const clear = CanvasRenderingContext2D.prototype.clearRect;
      CanvasRenderingContext2D.prototype.clearRect = function counted(...args) {
        window.__clears.n += 1;
        return clear.apply(this, args);
      };
    }
    window.__clears = { n: 0 };
    window.__changes = [];
    window.__observer?.disconnect();
    window.__observer = new MutationObserver((records) => {
      for (const r of records) {
        if (r.type === 'characterData') window.__changes.push({ type: r.type, text: r.target.data });
        else if (r.type === 'attributes') window.__changes.push({ type: r.type, attribute: r.attributeName });
        else window.__changes.push({ type: r.type, added: r.addedNodes.length, removed: r.removedNodes.length });
      }
    });
    window.__observer.observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
  });
}

async function watched() {
  return page.evaluate(() => {
    window.__changes.push(...window.__observer.takeRecords().map((r) => ({ type: r.type, late: true })));
    return { changes: window.__changes, draws: window.__clears.n };
  });
}

const setHidden = (hidden) =>
  framesAskedDuring((value) => {
    Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => (value ? 'hidden' : 'visible') });
    Object.defineProperty(document, 'hidden', { configurable: true, get: () => value });
    document.dispatchEvent(new Event('visibilitychange'));
  }, hidden);

const rowTexts = () =>
  page.locator('#layout_main .ant-table-tbody tr').evaluateAll((rows) => rows.map((row) => [...row.cells].map((cell) => cell.textContent)));

describe('one frame per collection run', () => {
  it('takes the six events of a run in one frame that updates figures, rows and charts together', async () => {
    await reloadWith(page);
    await deliver(collectionRun(1));
    await nextFrame();
    await startWatching();
    // The run delivered, and a frame asked for right after it: in that same
    // frame figures, rings, rows and all four charts are done.
    const inFrame = await page.evaluate((run) => {
      const ask = window.requestAnimationFrame;
      let asked = 0;
      window.requestAnimationFrame = (callback) => {
        asked += 1;
        return ask(callback);
      };
      for (const event of run) window.__standin.backendEmit('updateMonitorDataList', event);
      window.requestAnimationFrame = ask;
      return new Promise((resolve) =>
        requestAnimationFrame(() =>
          resolve({ asked, draws: window.__clears.n, text: document.querySelector('#layout_main').innerText.replace(/\s+/g, ' ') }),
        ),
      );
    }, collectionRun(2, { cpu: 55, memory: 61 }));
    assert.equal(inFrame.asked, 1, 'frames asked for by one run');
    assert.equal(inFrame.draws, 4);
    assert.match(inFrame.text, /CPU使用率 55%/);
    assert.match(inFrame.text, /55%.*61%/);
    assert.deepEqual(errors, []);
  });

  it('writes only the text nodes whose text changed, and nothing else', async () => {
    await reloadWith(page);
    await deliver(collectionRun(1));
    await nextFrame();
    await startWatching();
    const changed = tenProcesses.map((p, i) => (i === 2 ? { ...p, CPU: 20.2 } : p));
    // Only metrics without a chart: the figures' and the table's writes alone.
    await backendEmit(
      page,
      'updateMonitorDataList',
      dataEvent([metric('sys_cpu_percent', 7, null, second(2)), metric('user_cpu_percent', 4, null, second(2))]),
    );
    await backendEmit(page, 'updateMonitorDataList', dataEvent([metric('process.CPU', null, changed, second(2))]));
    const { changes, draws } = await watched();
    assert.deepEqual(changes, [
      { type: 'characterData', text: '7%' },
      { type: 'characterData', text: '20' },
    ]);
    assert.equal(draws, 0);
    // A run that repeats what is shown changes nothing in the page's text.
    await startWatching();
    await deliver(collectionRun(3, { sys: 7, processes: changed }));
    await nextFrame();
    const again = await watched();
    assert.deepEqual(again.changes.filter((c) => c.type !== 'attributes'), []);
  });
});

describe('bars and rings', () => {
  // The component library glides a bar's width and a ring's arc for 300 ms
  // after every change, which would keep the web view drawing frames for a
  // third of every second; the page shows each sample at its place at once.
  it('take a new figure in the frame that brings it, with nothing left running after it', async () => {
    await reloadWith(page);
    await deliver(collectionRun(1, { cpu: 20, memory: 30 }));
    await nextFrame();
    for (const [name, selector] of [
      ['总览', '.ant-progress-circle'],
      ['CPU', '.usage-bar'],
      ['内存', '.usage-bar'],
    ]) {
      await tab(name);
      // Past the tab bar's own sliding underline.
      await page.waitForTimeout(500);
      await deliver(collectionRun(2, { cpu: 80, memory: 70 }));
      const after = await page.evaluate(
        (sel) =>
          new Promise((resolve) =>
            requestAnimationFrame(() =>
              setTimeout(() =>
                resolve({
                  running: document.getAnimations().map((a) => `${a.transitionProperty ?? a.animationName} on ${a.effect?.target?.className}`),
                  present: document.querySelectorAll(sel).length,
                  tracks: [...document.querySelectorAll('.usage-bar .ant-progress-track')].map((t) =>
                    Math.round((100 * t.getBoundingClientRect().width) / t.parentElement.getBoundingClientRect().width),
                  ),
                }),
              ),
            ),
          ),
        selector,
      );
      assert.ok(after.present > 0, `${name}: ${selector} shown`);
      assert.deepEqual(after.running, [], name);
      if (name !== '总览') assert.deepEqual(after.tracks, [name === 'CPU' ? 80 : 70], name);
      await deliver(collectionRun(3, { cpu: 20, memory: 30 }));
      await nextFrame();
    }
  });
});

describe('process rows', () => {
  it('show the ten records in the order sent and are rewritten in place', async () => {
    await reloadWith(page);
    await deliver(collectionRun(1));
    await nextFrame();
    assert.deepEqual((await rowTexts()).slice(0, 2), [
      ['101', 'busy', '13', '1分30秒', '4', 'root'],
      ['7', 'old', '3', '1小时', '1', 'me'],
    ]);
    assert.equal((await rowTexts()).length, 10);
    await page.evaluate(() => {
      window.__rows = [...document.querySelectorAll('#layout_main .ant-table-tbody tr')];
    });
    const reversed = [...tenProcesses].reverse();
    await deliver(collectionRun(2, { processes: reversed }));
    await nextFrame();
    const rows = await rowTexts();
    assert.deepEqual(rows[0], ['207', 'p7', '0', '7秒', '1', 'me']);
    assert.deepEqual(rows[9], ['101', 'busy', '13', '1分30秒', '4', 'root']);
    const same = await page.evaluate(() =>
      [...document.querySelectorAll('#layout_main .ant-table-tbody tr')].every((row, i) => row === window.__rows[i]),
    );
    assert.ok(same, 'the same ten row elements');

    // Fewer processes, fewer rows; then ten again.
    await deliver(collectionRun(3, { processes: tenProcesses.slice(0, 3) }));
    await nextFrame();
    assert.deepEqual((await rowTexts()).map((row) => row[0]), ['101', '7', '200']);
    await deliver(collectionRun(4));
    await nextFrame();
    assert.deepEqual((await rowTexts()).map((row) => row[0]), tenProcesses.map((p) => String(p.Pid)));
  });
});

describe('a hidden page', () => {
  it('draws nothing and runs no timer, then catches up in one frame with every sample kept', async () => {
    await reloadWith(page);
    await tab('CPU');
    await deliver(collectionRun(0));
    await nextFrame();
    try {
      assert.equal(await setHidden(true), 0);
      await startWatching();
      // 200 runs while hidden, the page also given time for its timers.
      const asked = await deliver(Array.from({ length: 200 }, (_, i) => collectionRun(i + 1, { cpu: (i + 1) / 2 })).flat());
      await page.waitForTimeout(1000);
      const hidden = await watched();
      assert.equal(asked, 0, 'frames asked for while hidden');
      assert.deepEqual(hidden, { changes: [], draws: 0 });

      assert.equal(await setHidden(false), 1, 'frames asked for when shown');
      await nextFrame();
      const text = (await page.locator('#layout_main').innerText()).replace(/\s+/g, ' ');
      assert.match(text, /利用率: 100 %/);
      // The shine moves again.
      await startWatching();
      await page.waitForTimeout(2500);
      assert.ok((await watched()).changes.some((c) => c.attribute === 'style'));
    } finally {
      await setHidden(false);
    }
    // The chart holds the last 101 of the samples sent while hidden.
    assert.deepEqual(await tooltipAt(page, card('CPU使用率'), 0.001), { title: '2025/03/01 14:01:40', item: 'total_cpu_percent 50%' });
    assert.deepEqual(await tooltipAt(page, card('CPU使用率'), 0.999), { title: '2025/03/01 14:03:20', item: 'total_cpu_percent 100%' });
    await tab('总览');
  });
});

describe('switches', () => {
  it('draw a view with its charts in the first frame after the click', async () => {
    await reloadWith(page);
    await deliver(collectionRun(1));
    await deliver(collectionRun(2));
    await nextFrame();
    for (const [name, charts] of [['CPU', 2], ['内存', 1], ['网络', 2], ['磁盘', 2], ['总览', 4]]) {
      await startWatching();
      const drawn = await page.evaluate(
        (label) =>
          new Promise((resolve) => {
            [...document.querySelectorAll('[role=tab]')].find((el) => el.textContent === label).click();
            requestAnimationFrame(() => resolve(window.__clears.n));
          }),
        name,
      );
      assert.equal(drawn, charts, name);
    }
  });
});

describe('a long run', () => {
  // Delivers the runs one display frame apart, as the window gets them, so
  // every frame's copies, chart data and text writes are made and dropped.
  const deliverFramed = (runs) =>
    page.evaluate(async (list) => {
      for (const run of list) {
        for (const event of run) window.__standin.backendEmit('updateMonitorDataList', event);
        await new Promise((resolve) => requestAnimationFrame(resolve));
      }
    }, runs);

  it('keeps nothing per sample: nodes, listeners and script heap stay where they were', async () => {
    await reloadWith(page);
    const cdp = await page.context().newCDPSession(page);
    await cdp.send('Performance.enable');
    const measure = async () => {
      await cdp.send('HeapProfiler.collectGarbage');
      const { metrics } = await cdp.send('Performance.getMetrics');
      const value = (name) => metrics.find((m) => m.name === name).value;
      return { nodes: value('Nodes'), listeners: value('JSEventListeners'), heap: value('JSHeapUsedSize') };
    };
    const runs = (from, count) =>
      Array.from({ length: count }, (_, i) => collectionRun(from + i, { cpu: (from + i) % 100, memory: 30 + ((from + i) % 40) }));
    try {
      // Past the first 101 samples every history is full and the page's
      // script is compiled: from here on a sample only replaces the oldest.
      await deliverFramed(runs(0, 180));
      const before = await measure();
      await deliverFramed(runs(180, 180));
      const after = await measure();
      assert.equal(after.nodes, before.nodes, 'DOM nodes');
      assert.equal(after.listeners, before.listeners, 'event listeners');
      // Each run's events kept would add some 3 KiB a run, 600 KiB here; a
      // page that keeps nothing grows by about 130 KiB while it settles.
      assert.ok(after.heap - before.heap < 400 * 1024, `script heap grew by ${after.heap - before.heap} bytes`);
      assert.match(await page.locator('#layout_main').innerText(), /CPU使用率/);
    } finally {
      await cdp.detach();
    }
    assert.deepEqual(errors, []);
  });
});
