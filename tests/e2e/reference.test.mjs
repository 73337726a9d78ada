// Every view of the page, in both themes, fed the same two minutes of samples,
// against pictures of how it looked when the pictures were taken
// (reference/*.png). Work on how the page draws must leave what it draws
// alone: the only place allowed to differ is the CPU and memory bars' shine,
// which moves with the clock, and there only by the shine's own white
// highlight over the same bar.
//
// CORVANTA_UPDATE_REFERENCES=1 takes new pictures instead of comparing: only
// for a change that is meant to be seen. A failing comparison leaves the
// picture it took and a difference picture under the system's temp folder.
// Another Chromium version draws text and curves a little differently, so
// the pictures are compared only with the version that took them (named in
// reference/browser.txt); with another one the comparison is skipped, saying
// so, until the pictures are taken again from a page known to be right.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { answer, launchBrowser, openPage, reloadWith, startServer } from './harness.mjs';
import { decodePng, encodePng } from './png.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const referenceDir = path.join(here, 'reference');
const updating = process.env.CORVANTA_UPDATE_REFERENCES === '1';

// Where each view is: the side menu's item, then the header's tab.
const views = [
  ['overview', '监控大盘', '总览'],
  ['cpu', '监控大盘', 'CPU'],
  ['memory', '监控大盘', '内存'],
  ['network', '监控大盘', '网络'],
  ['disk', '监控大盘', '磁盘'],
  ['alert-rules', '告警', '设置告警'],
  ['alert-notify', '告警', '告警通知'],
  ['settings', '设置', null],
];

const sysInfo = {
  hostname: 'bench-host',
  cpu_model: 'Test CPU @ 2.40GHz',
  cpu_cores: 8,
  public_ip: '203.0.113.7',
  local_ip: '10.1.2.3',
  total_memory_gb: 16,
};

const rules = {
  notify_type: ['local', 'email'],
  alerts: [
    { id: 'a', name: 'cpu', metric_name: 'total_cpu_percent', expression: 'total_cpu_percent>80', enabled: true,
      severity: 'warning', operator: '>', threshold: 80, threshold_count: 3, last_trigger: '0001-01-01T00:00:00Z' },
    { id: 'b', name: 'mem', metric_name: 'memory_usage', expression: 'memory_usage>=90', enabled: true,
      severity: 'warning', operator: '>=', threshold: 90, threshold_count: 60, last_trigger: '0001-01-01T00:00:00Z' },
  ],
};

// One collection run at second `s`, as the six collectors report it: the
// same names, kinds and order the back end sends, with values that move.
function run(s) {
  const base = Date.UTC(2025, 2, 1, 6, 5, 0) + s * 1000;
  const timestamp = `${new Date(base + 8 * 3600e3).toISOString().slice(0, 19)}.123456789+08:00`;
  const m = (name, value, values = null, labels = {}) => ({ timestamp, name, value, values, labels });
  const wave = (period, low, high, shift = 0) => low + ((high - low) * (1 + Math.sin((2 * Math.PI * (s + shift)) / period))) / 2;
  const total = wave(37, 8, 71);
  const gib = 1024 ** 3;
  const used = wave(53, 6.2, 9.7) * gib;
  const cores = Array.from({ length: 8 }, (_, idx) => ({
    idx, core_usage_percent: wave(29 + idx, 2, 96, idx * 3), user_percent: 1, system_percent: 1, idle: 1, iowait: 0, nice: 0, total: 1,
  }));
  const volume = (pathName, device, percent) => ({
    total: 100 * gib, used: percent * gib, free: (100 - percent) * gib, usedPercent: percent,
    inodesUsedPercent: 3, inodesTotal: 1000, inodesUsed: 30, labels: { disk_device: device, disk_path: pathName, fs_type: 'ext4' },
  });
  const processes = Array.from({ length: 10 }, (_, i) => ({
    Pid: 1000 + ((i * 37 + s) % 10) * 11, Name: ['corvanta', 'WebKitWebProcess', 'btop', 'Xvfb', 'node', 'chromium', 'sshd', 'systemd', 'bash', 'kworker/0:1'][(i + s) % 10],
    CPU: wave(17, 0.2, 40 - i * 3, i), TimeTotal: 55 + s * (10 - i) + i * 977, Thread: 1 + ((i * 5) % 23), Status: ['sleep'], Username: i % 3 ? 'root' : 'me',
  }));
  const byMemory = processes.map((p, i) => ({ Pid: p.Pid, Name: p.Name, Mem: 100 - i, RSS: 1e6 * (10 - i), Percent: 1, Username: p.Username, Thread: p.Thread }));
  const event = (metrics, group) => ({ Metrics: metrics, MetricGroup: group });
  return [
    event([m('total_cpu_percent', total), m('user_cpu_percent', total * 0.7), m('sys_cpu_percent', total * 0.3), m('cpu_temperature', 0)], 'cpu_collector'),
    event([m('cpu_core_usage_percent', null, cores)], 'cpu_core_collector'),
    event([m('memory_total', 16 * gib), m('memory_used', used), m('memory_free', 2 * gib), m('memory_usage', (100 * used) / (16 * gib)), m('memory_available', 16 * gib - used)], 'mem_collector'),
    event([m('disk_usage', [volume('/', '/dev/vda1', 41.2345), volume('/home', '/dev/vda2', 77.5), volume('/boot', '/dev/vda3', 12)]),
      m('disk_total_read_bytes_per_second', wave(19, 0, 3.2e6)), m('disk_total_write_bytes_per_second', wave(23, 1e3, 9.5e5, 4))], 'disk_collector'),
    event([m('network_bytes_sent_per_sec', wave(13, 200, 48000)), m('network_bytes_rec_per_sec', wave(31, 900, 2.3e6, 7)),
      m('network_packets_sent_per_sec', 10), m('network_packets_rec_per_sec', 20), m('network_bytes_sent', 1.5e9 + s * 1e5), m('network_bytes_rec', 7.25e10 + s * 2e6)], 'net_collector'),
    event([m('process.total.count', 412), m('process.CPU', null, processes), m('process.Mem', null, byMemory)], 'process_collector'),
  ];
}

// Two minutes of runs, so every chart holds its full 101 points.
const events = Array.from({ length: 120 }, (_, s) => run(s)).flat();

// Differences allowed inside the bars: one image is the other with the shine's
// highlight laid over it, a veil of one colour (white in the light theme, the
// card colour in the dark one) at one opacity over every channel alike.
const veils = [
  [255, 255, 255],
  [20, 20, 20],
];

function veiled(over, under, veil) {
  const shares = [0, 1, 2].filter((c) => Math.abs(veil[c] - under[c]) > 24).map((c) => (over[c] - under[c]) / (veil[c] - under[c]));
  if (shares.length === 0) return true;
  const share = shares.reduce((sum, v) => sum + v, 0) / shares.length;
  if (share < -0.02 || share > 1) return false;
  return [0, 1, 2].every((c) => Math.abs(under[c] + share * (veil[c] - under[c]) - over[c]) <= 4);
}

function shineOnly(a, b) {
  return veils.some((veil) => veiled(a, b, veil) || veiled(b, a, veil));
}

// Pixels that differ, less those the shine explains; marks them red in `marks`.
function differences(actual, expected, shineBoxes, marks) {
  let count = 0;
  const inShine = (x, y) => shineBoxes.some((b) => x >= b.x && x < b.x + b.width && y >= b.y && y < b.y + b.height);
  for (let y = 0; y < actual.height; y++) {
    for (let x = 0; x < actual.width; x++) {
      const i = (y * actual.width + x) * 4;
      const a = actual.data.subarray(i, i + 3);
      const e = expected.data.subarray(i, i + 3);
      if (Math.abs(a[0] - e[0]) <= 2 && Math.abs(a[1] - e[1]) <= 2 && Math.abs(a[2] - e[2]) <= 2) continue;
      if (inShine(x, y) && shineOnly(a, e)) continue;
      count += 1;
      marks.set([255, 0, 0, 255], i);
    }
  }
  return count;
}

const versionFile = path.join(referenceDir, 'browser.txt');

let server;
let browser;
let opened;
let skipReason = null;
before(async () => {
  server = await startServer();
  browser = await launchBrowser();
  opened = await openPage(browser, server.url);
  const version = browser.version();
  if (updating) {
    mkdirSync(referenceDir, { recursive: true });
    writeFileSync(versionFile, `${version}\n`);
  } else {
    const taken = existsSync(versionFile) ? readFileSync(versionFile, 'utf8').trim() : '(none)';
    if (taken !== version) skipReason = `the pictures were taken with Chromium ${taken}, this is ${version}`;
  }
});
after(async () => {
  await browser?.close();
  await server?.close();
});

async function show(page, menu, tab) {
  await page.getByRole('menuitem', { name: menu }).click();
  if (tab) await page.getByRole('tab', { name: tab, exact: true }).click();
  // Away from the menu (its hover label) and from every chart (their tooltips).
  await page.mouse.move(1270, 30);
  await page.waitForTimeout(400);
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
}

// The CPU and memory bars, where the shine may differ.
async function shineBoxes(page) {
  const bars = page.locator('#layout_main [role="progressbar"]');
  const boxes = [];
  for (let i = 0; i < (await bars.count()); i++) {
    const box = await bars.nth(i).boundingBox();
    if (box && box.height <= 30) boxes.push(box);
  }
  return boxes.map((b) => ({ x: Math.floor(b.x), y: Math.floor(b.y), width: Math.ceil(b.width) + 1, height: Math.ceil(b.height) + 1 }));
}

// The top of the view, and its end when it scrolls.
async function pictures(page) {
  const shots = [{ part: 'top', png: await page.screenshot({ animations: 'disabled' }), shine: await shineBoxes(page) }];
  const scrolls = await page.evaluate(() => {
    const main = document.getElementById('layout_main');
    if (!main || main.scrollHeight <= main.clientHeight) return false;
    main.scrollTop = main.scrollHeight;
    return true;
  });
  if (scrolls) {
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    shots.push({ part: 'end', png: await page.screenshot({ animations: 'disabled' }), shine: await shineBoxes(page) });
    await page.evaluate(() => {
      document.getElementById('layout_main').scrollTop = 0;
    });
  }
  return shots;
}

for (const theme of ['dark', 'light']) {
  describe(`every view in the ${theme} theme`, () => {
    before(async () => {
      const { page } = opened;
      await reloadWith(page, theme);
      await answer(page, 'GetSysInfo', { resolve: sysInfo });
      await answer(page, 'GetAlerts', { resolve: rules });
      // The overview asks for the host facts when it is shown: show it afresh.
      await page.getByRole('tab', { name: 'CPU', exact: true }).click();
      await page.evaluate((list) => {
        for (const payload of list) window.__standin.backendEmit('updateMonitorDataList', payload);
      }, events);
    });

    for (const [view, menu, tab] of views) {
      it(`${view} looks as it did`, async (t) => {
        if (skipReason) return t.skip(skipReason);
        const { page, errors } = opened;
        await show(page, menu, tab);
        for (const shot of await pictures(page)) {
          const name = `${theme}-${view}-${shot.part}.png`;
          const file = path.join(referenceDir, name);
          if (updating) {
            mkdirSync(referenceDir, { recursive: true });
            writeFileSync(file, shot.png);
            continue;
          }
          assert.ok(existsSync(file), `no reference picture ${name}`);
          const actual = decodePng(shot.png);
          const expected = decodePng(readFileSync(file));
          assert.deepEqual([actual.width, actual.height], [expected.width, expected.height], name);
          const marks = new Uint8Array(actual.data);
          const count = differences(actual, expected, shot.shine, marks);
          if (count > 0) {
            const out = mkdtempSync(path.join(os.tmpdir(), 'corvanta-reference-'));
            writeFileSync(path.join(out, name), shot.png);
            writeFileSync(path.join(out, `diff-${name}`), encodePng({ ...actual, data: marks }));
            assert.fail(`${name}: ${count} pixels differ from the reference; see ${out}`);
          }
        }
        assert.deepEqual(errors, []);
      });
    }
  });
}
