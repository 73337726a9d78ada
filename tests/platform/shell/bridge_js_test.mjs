// The page half of the bridge, run under Node with a stand-in for WebKit's
// message handler: listener order, call budgets, off, emit and call replies.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import vm from 'node:vm';
import { test } from 'node:test';

// Values made inside the page's realm have its prototypes: compare as JSON.
const plain = (value) => JSON.parse(JSON.stringify(value));

const [ipcPath, runtimePath] = process.argv.slice(2);
const ipcSource = readFileSync(ipcPath, 'utf8');
const runtimeSource = readFileSync(runtimePath, 'utf8');

function load(methods = ['GetConfig', 'SaveConfig']) {
  const posted = [];
  const window = {
    webkit: { messageHandlers: { corvanta: { postMessage: (text) => posted.push(JSON.parse(text)) } } },
    addEventListener() {},
    getComputedStyle: () => ({ getPropertyValue: () => '' }),
  };
  const context = vm.createContext({ window, console, CSS: { registerProperty() {} }, Element: class {} });
  vm.runInContext(ipcSource, context);
  vm.runInContext(`${runtimeSource}("App", ${JSON.stringify(methods)});`, context);
  return { corvanta: window.corvanta, posted, ipc: window.corvanta._ipc };
}

test('back-end events reach page listeners newest first, items spread', () => {
  const { corvanta, ipc } = load();
  const order = [];
  corvanta.events.on('updateMonitorDataList', (a, b) => order.push(['first', a, b]));
  corvanta.events.on('updateMonitorDataList', (a, b) => order.push(['second', a, b]));
  ipc.event('updateMonitorDataList', JSON.stringify([{ MetricGroup: 'cpu_collector' }, 2]));
  assert.deepEqual(plain(order), [
    ['second', { MetricGroup: 'cpu_collector' }, 2],
    ['first', { MetricGroup: 'cpu_collector' }, 2],
  ]);
  ipc.event('nobody-listens', '[]');  // dropped, nothing queued
});

test('a call budget removes the listener after that many calls; the last removal tells the back end', () => {
  const { corvanta, ipc, posted } = load();
  const calls = [];
  corvanta.events.on('AlertNotify', () => calls.push('twice'), 2);
  corvanta.events.on('AlertNotify', () => calls.push('once'), 1);
  for (let i = 0; i < 3; i++) ipc.event('AlertNotify', '[]');
  assert.deepEqual(calls, ['once', 'twice', 'twice']);
  assert.deepEqual(posted, [{ type: 'off', names: ['AlertNotify'] }]);

  // -1 (the default) and 0 mean no limit.
  let unlimited = 0;
  corvanta.events.on('x', () => unlimited++);
  corvanta.events.on('x', () => unlimited++, 0);
  for (let i = 0; i < 5; i++) ipc.event('x', '[]');
  assert.equal(unlimited, 10);
});

test('unsubscribe and off', () => {
  const { corvanta, ipc, posted } = load();
  const calls = [];
  const offA = corvanta.events.on('e', () => calls.push('a'));
  corvanta.events.on('e', () => calls.push('b'));
  offA();
  offA();
  ipc.event('e', '[]');
  assert.deepEqual(calls, ['b']);
  assert.deepEqual(posted, []);  // one page listener is left

  corvanta.events.on('f', () => calls.push('f'));
  corvanta.events.off('e', 'f');
  ipc.event('e', '[]');
  ipc.event('f', '[]');
  assert.deepEqual(calls, ['b']);
  assert.deepEqual(posted, [{ type: 'off', names: ['e', 'f'] }]);
});

test('a listener removed by an earlier one in the same event is not called', () => {
  const { corvanta, ipc } = load();
  const calls = [];
  let offOlder;
  corvanta.events.on('e', () => calls.push('older'));
  offOlder = corvanta.events.on('e', () => calls.push('old'));
  corvanta.events.on('e', () => { calls.push('new'); offOlder(); });
  ipc.event('e', '[]');
  assert.deepEqual(calls, ['new', 'older']);
});

test('emit runs the page listeners first, then sends the items to the back end', () => {
  const { corvanta, posted } = load();
  const seen = [];
  corvanta.events.on('theme-change', (theme) => seen.push([theme, posted.length]));
  corvanta.events.emit('theme-change', 'light');
  assert.deepEqual(seen, [['light', 0]]);
  assert.deepEqual(posted, [{ type: 'emit', name: 'theme-change', items: ['light'] }]);
});

test('calls resolve with the decoded result and reject with the error text', async () => {
  const { corvanta, ipc, posted } = load();
  assert.deepEqual(plain(Object.keys(corvanta.App)), ['GetConfig', 'SaveConfig']);
  const get = corvanta.App.GetConfig();
  const save = corvanta.App.SaveConfig({ frequency: 5, enable_log: true });
  assert.deepEqual(posted, [
    { type: 'call', id: 1, method: 'GetConfig', args: [] },
    { type: 'call', id: 2, method: 'SaveConfig', args: [{ frequency: 5, enable_log: true }] },
  ]);
  ipc.settle(2, false, 'open config.yaml: permission denied');
  ipc.settle(1, true, '{"enable_log":true,"frequency":1}');
  ipc.settle(1, true, 'null');  // a second reply for the same call is ignored
  assert.deepEqual(plain(await get), { enable_log: true, frequency: 1 });
  await assert.rejects(save, (reason) => reason === 'open config.yaml: permission denied');
});

test('a listener that throws does not stop the others', () => {
  const { corvanta, ipc } = load();
  const calls = [];
  const error = console.error;
  console.error = () => {};
  try {
    corvanta.events.on('e', () => calls.push('ok'));
    corvanta.events.on('e', () => { throw new Error('bad'); });
    ipc.event('e', '[]');
  } finally {
    console.error = error;
  }
  assert.deepEqual(calls, ['ok']);
});
