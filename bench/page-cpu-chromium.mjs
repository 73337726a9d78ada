// Measures the page alone in headless Chromium (no window, no back end): its CPU
// use on the overview at one collection run per second:
// six data events a second (one per collector, shaped like the back end's) from
// the stand-in bridge, for a minute by default. Prints the main-thread busy
// share from Chromium's performance metrics and the renderer processes' CPU
// time from /proc. Usage: node bench/page-cpu-chromium.mjs [seconds] [tab]
// The real window's figures come from bench/window-cost.sh.
import { readFileSync, readdirSync } from 'node:fs';
import { launchBrowser, openPage, startServer } from '../tests/e2e/harness.mjs';

const seconds = Number(process.argv[2] ?? 60);
const tabName = process.argv[3] ?? '总览';
const ticks = 100; // USER_HZ on Linux

// CPU seconds of the renderer processes of the browser this script started
// (descendants of this process), leaving other browsers on the machine out.
function rendererCpuSeconds() {
  const stats = new Map();
  for (const pid of readdirSync('/proc').filter((name) => /^\d+$/.test(name))) {
    try {
      const fields = readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
      stats.set(Number(pid), { ppid: Number(fields[1]), cpu: (Number(fields[11]) + Number(fields[12])) / ticks });
    } catch {
      // The process ended meanwhile.
    }
  }
  const ours = (pid) => {
    for (let p = pid; p > 1; p = stats.get(p)?.ppid ?? 0) if (p === process.pid) return true;
    return false;
  };
  let total = 0;
  for (const [pid, { cpu }] of stats) {
    if (!ours(pid)) continue;
    try {
      if (readFileSync(`/proc/${pid}/cmdline`, 'utf8').includes('--type=renderer')) total += cpu;
    } catch {
      // The process ended meanwhile.
    }
  }
  return total;
}

// Runs inside the page: one collection run per second.
function feed() {
  const now = () => new Date().toISOString();
  const m = (name, value, values = null, labels = {}) => ({ timestamp: now(), name, value, values, labels });
  const procs = (n) =>
    Array.from({ length: 10 }, (_, i) => ({
      Pid: 1000 + i,
      Name: `proc${i}`,
      CPU: Math.random() * 50,
      TimeTotal: n + i * 61,
      Thread: 4,
      Status: ['running'],
      Username: 'user',
    }));
  let n = 0;
  // Each collector's event is a message of its own, a few milliseconds apart.
  let order = 0;
  const emit = (metrics, group) => {
    order += 1;
    setTimeout(() => window.__standin.backendEmit('updateMonitorDataList', { Metrics: metrics, MetricGroup: group }), order * 3);
  };
  window.__feed = setInterval(() => {
    n += 1;
    order = 0;
    const r = Math.random;
    emit([m('total_cpu_percent', r() * 100), m('user_cpu_percent', 20), m('sys_cpu_percent', 5), m('cpu_temperature', 0)], 'cpu_collector');
    emit([m('cpu_core_usage_percent', null, Array.from({ length: 8 }, (_, idx) => ({ idx, core_usage_percent: r() * 100 })), { type: 'physical' })], 'cpu_core_collector');
    emit(['memory_total', 'memory_used', 'memory_free', 'memory_usage', 'memory_available'].map((k) => m(k, k === 'memory_usage' ? 40 + r() * 20 : 8e9 * r())), 'memory_collector');
    emit([m('network_bytes_sent_per_sec', r() * 1e5), m('network_bytes_rec_per_sec', r() * 1e6), m('network_packets_sent_per_sec', 10), m('network_packets_rec_per_sec', 20), m('network_bytes_sent', 1e9 + n), m('network_bytes_rec', 2e9 + n)], 'network_collector');
    emit([m('disk_usage', [{ total: 1e11, used: 5e10, free: 5e10, usedPercent: 50 + r(), inodesUsedPercent: 1, inodesTotal: 1, inodesUsed: 1, labels: { disk_device: '/dev/sda1', disk_path: '/', fs_type: 'ext4' } }]), m('disk_total_read_bytes_per_second', r() * 1e6), m('disk_total_write_bytes_per_second', r() * 1e6)], 'disk_collector');
    emit([m('process.total.count', 300), m('process.CPU', null, procs(n)), m('process.Mem', null, procs(n))], 'process_collector');
  }, 1000);
}

const server = await startServer();
const browser = await launchBrowser();
const { page, context } = await openPage(browser, server.url);
if (tabName !== '总览') await page.getByRole('tab', { name: tabName, exact: true }).click();
const cdp = await context.newCDPSession(page);
await cdp.send('Performance.enable');
if (!process.env.NO_FEED) await page.evaluate(feed);
await page.waitForTimeout(5000); // let the histories and charts settle in
await cdp.send('HeapProfiler.collectGarbage');
console.log(`JS heap after collection at start: ${(((await cdp.send('Performance.getMetrics')).metrics.find((x) => x.name === 'JSHeapUsedSize').value) / 1048576).toFixed(1)} MB`);

const metrics = async () => Object.fromEntries((await cdp.send('Performance.getMetrics')).metrics.map((x) => [x.name, x.value]));
const before = await metrics();
const cpuBefore = rendererCpuSeconds();
const wallBefore = Date.now();
await page.waitForTimeout(seconds * 1000);
const after = await metrics();
const cpuAfter = rendererCpuSeconds();
const wall = (Date.now() - wallBefore) / 1000;
// Heap after a full collection: bounded histories keep it flat however long
// the page runs.
await cdp.send('HeapProfiler.collectGarbage');
const collected = await metrics();

const share = (key) => (((after[key] - before[key]) / wall) * 100).toFixed(2);
console.log(`tab ${tabName}, ${wall.toFixed(1)} s at one run per second (6 events/s)`);
console.log(`main thread busy (TaskDuration): ${share('TaskDuration')} % of one core`);
console.log(`  script ${share('ScriptDuration')} %, layout ${share('LayoutDuration')} %, style ${share('RecalcStyleDuration')} %`);
console.log(`renderer processes (/proc utime+stime): ${(((cpuAfter - cpuBefore) / wall) * 100).toFixed(2)} % of one core`);
console.log(`JS heap after collection: ${(collected.JSHeapUsedSize / 1048576).toFixed(1)} MB`);
await browser.close();
await server.close();
