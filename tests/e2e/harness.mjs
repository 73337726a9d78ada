// Shared set-up of the page tests: the built page served from frontend/dist on
// 127.0.0.1, Debian's Chromium driven by playwright-core, and the stand-in
// bridge installed before the page's own script.
import { createServer } from 'node:http';
import { createRequire } from 'node:module';
import { existsSync, readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import path from 'node:path';

const here = path.dirname(fileURLToPath(import.meta.url));
export const frontendDir = path.resolve(here, '../../frontend');
// run.mjs hands over a private copy of the built page.
const distDir = process.env.CORVANTA_PAGE_DIR ?? path.join(frontendDir, 'dist');
const require = createRequire(path.join(frontendDir, 'package.json'));
const { chromium } = require('playwright-core');

export const timezoneId = 'Asia/Shanghai';
const standinScript = readFileSync(path.join(here, 'standin-bridge.js'), 'utf8');

const contentTypes = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.woff2': 'font/woff2',
};

// run.mjs builds the page when its sources are newer than dist/.
function ensureBuilt() {
  if (!existsSync(path.join(distDir, 'index.html'))) {
    throw new Error(`${distDir} holds no built page: run "node tests/e2e/run.mjs" or "npm run build" in frontend/`);
  }
}

// Serves dist/ as the program does: "/" is the index, every other path the
// file itself or 404, nothing outside dist/.
export async function startServer() {
  ensureBuilt();
  const server = createServer((req, res) => {
    const urlPath = decodeURIComponent(new URL(req.url, 'http://127.0.0.1').pathname);
    const relative = urlPath === '/' ? 'index.html' : urlPath.slice(1);
    const file = path.resolve(distDir, relative);
    if (!file.startsWith(distDir + path.sep) || !existsSync(file)) {
      res.writeHead(404).end();
      return;
    }
    // The asset names carry the build's hashes, so reloads may take them from
    // the cache, which keeps the many page loads of the tests quick.
    const headers = { 'Content-Type': contentTypes[path.extname(file)] ?? 'application/octet-stream' };
    if (relative.startsWith('assets/')) headers['Cache-Control'] = 'public, max-age=3600, immutable';
    res.writeHead(200, headers);
    res.end(readFileSync(file));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return { url: `http://127.0.0.1:${port}/`, close: () => new Promise((r) => server.close(r)) };
}

export const chromiumFlags = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

// playwright-core gives every launch a new, empty profile folder of its own.
export function launchBrowser() {
  return chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args: chromiumFlags });
}

// A fresh context (own local storage) with the stand-in bridge; `setup(arg)`
// runs in the page before its script, to preset answers or storage.
export async function openPage(browser, url, setup, arg) {
  const context = await browser.newContext({ timezoneId, viewport: { width: 1280, height: 768 } });
  await context.addInitScript({ content: standinScript });
  if (setup) await context.addInitScript(setup, arg);
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (err) => errors.push(err));
  await page.goto(url);
  await page.waitForSelector('#app');
  return { page, context, errors };
}

// Starts the page afresh in the same context (its cache keeps reloads quick),
// with the given stored theme (null: none).
export async function reloadWith(page, storedTheme = null) {
  await page.evaluate((theme) => {
    localStorage.clear();
    if (theme !== null) localStorage.setItem('dashboard-theme', theme);
  }, storedTheme);
  await page.reload();
  await page.waitForSelector('#app');
}

// Sets the answer of one page call; takes effect for the calls made after it.
export function answer(page, method, value) {
  return page.evaluate(([m, v]) => {
    window.__standin.answers[m] = v;
  }, [method, value]);
}

// An event from the back end's side, as the shell delivers it to the page;
// returns once the page has had a display frame to show it.
export function backendEmit(page, name, ...items) {
  return page.evaluate(
    ([n, i]) =>
      new Promise((resolve) => {
        window.__standin.backendEmit(n, ...i);
        requestAnimationFrame(() => setTimeout(resolve));
      }),
    [name, items],
  );
}

export function callsOf(page, method) {
  return page.evaluate((m) => window.__standin.calls.filter((c) => c.method === m).map((c) => c.args), method);
}

// A metric in the JSON form the back end sends.
export function metric(name, value, values = null, timestamp = '2025-03-01T14:05:09.123456789+08:00') {
  return { timestamp, name, value, values, labels: {} };
}

export function dataEvent(metrics, group = 'test_collector') {
  return { Metrics: metrics, MetricGroup: group };
}

// The tooltip of the chart in `where`, with the pointer at a share of the
// plot's width: its title and its one item as "name value".
export async function tooltipAt(page, where, share) {
  const plot = where.locator('.u-over');
  const box = await plot.boundingBox();
  await page.mouse.move(box.x + box.width * share, box.y + box.height / 2);
  const tip = where.locator('.chart-tooltip');
  await tip.waitFor();
  const [title, name, value] = await Promise.all(
    ['title', 'name', 'value'].map((part) => tip.locator(`.chart-tooltip-${part}`).textContent()),
  );
  await page.mouse.move(0, 0);
  return { title, item: `${name} ${value}` };
}
