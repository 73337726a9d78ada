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

// What the window does once per delivery: one call with the whole batch
// [[name, items], ...] as one JSON text.
const deliver = (ipc, batch) => ipc.events(JSON.stringify(batch));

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
  deliver(ipc, [['updateMonitorDataList', [{ MetricGroup: 'cpu_collector' }, 2]]]);
  assert.deepEqual(plain(order), [
    ['second', { MetricGroup: 'cpu_collector' }, 2],
    ['first', { MetricGroup: 'cpu_collector' }, 2],
  ]);
  deliver(ipc, [['nobody-listens', []]]);  // dropped, nothing queued
});

test('a call budget removes the listener after that many calls; the last removal tells the back end', () => {
  const { corvanta, ipc, posted } = load();
  const calls = [];
  corvanta.events.on('AlertNotify', () => calls.push('twice'), 2);
  corvanta.events.on('AlertNotify', () => calls.push('once'), 1);
  for (let i = 0; i < 3; i++) deliver(ipc, [['AlertNotify', []]]);
  assert.deepEqual(calls, ['once', 'twice', 'twice']);
  assert.deepEqual(posted, [{ type: 'off', names: ['AlertNotify'] }]);

  // -1 (the default) and 0 mean no limit.
  let unlimited = 0;
  corvanta.events.on('x', () => unlimited++);
  corvanta.events.on('x', () => unlimited++, 0);
  for (let i = 0; i < 5; i++) deliver(ipc, [['x', []]]);
  assert.equal(unlimited, 10);
});

test('unsubscribe and off', () => {
  const { corvanta, ipc, posted } = load();
  const calls = [];
  const offA = corvanta.events.on('e', () => calls.push('a'));
  corvanta.events.on('e', () => calls.push('b'));
  offA();
  offA();
  deliver(ipc, [['e', []]]);
  assert.deepEqual(calls, ['b']);
  assert.deepEqual(posted, []);  // one page listener is left

  corvanta.events.on('f', () => calls.push('f'));
  corvanta.events.off('e', 'f');
  deliver(ipc, [['e', []]]);
  deliver(ipc, [['f', []]]);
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
  deliver(ipc, [['e', []]]);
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
    deliver(ipc, [['e', []]]);
  } finally {
    console.error = error;
  }
  assert.deepEqual(calls, ['ok']);
});

test('one delivery dispatches each event of its batch in emit order, newest listener first', () => {
  const { corvanta, ipc } = load();
  const order = [];
  corvanta.events.on('updateMonitorDataList', (p) => order.push(['old', p.MetricGroup]));
  corvanta.events.on('updateMonitorDataList', (p) => order.push(['new', p.MetricGroup]));
  corvanta.events.on('AlertNotify', (rule, m) => order.push(['alert', rule, m.value]));
  deliver(ipc, [
    ['updateMonitorDataList', [{ MetricGroup: 'cpu' }]],
    ['AlertNotify', ['r', { value: 91 }]],
    ['updateMonitorDataList', [{ MetricGroup: 'mem' }]],
    ['updateMonitorDataList', [{ MetricGroup: 'mem' }]],  // never merged with the one before
  ]);
  assert.deepEqual(order, [
    ['new', 'cpu'], ['old', 'cpu'],
    ['alert', 'r', 91],
    ['new', 'mem'], ['old', 'mem'],
    ['new', 'mem'], ['old', 'mem'],
  ]);
});

test('call budgets count every event of a batch', () => {
  const { corvanta, ipc, posted } = load();
  const calls = [];
  corvanta.events.on('d', (n) => calls.push(['twice', n]), 2);
  corvanta.events.on('d', (n) => calls.push(['once', n]), 1);
  deliver(ipc, [['d', [1]], ['d', [2]], ['d', [3]]]);
  assert.deepEqual(calls, [['once', 1], ['twice', 1], ['twice', 2]]);
  assert.deepEqual(posted, [{ type: 'off', names: ['d'] }]);
});

test('a batch reaches only the listeners there at each event, and nothing is kept', () => {
  const { corvanta, ipc } = load();
  const calls = [];
  deliver(ipc, [['d', ['before anyone listened']]]);
  let stop;
  corvanta.events.on('d', (n) => {
    calls.push(['first', n]);
    if (n === 1) corvanta.events.on('d', (m) => calls.push(['joined', m]));
    if (n === 2) stop();
  });
  stop = corvanta.events.on('d', (n) => calls.push(['stops', n]));
  deliver(ipc, [['d', [1]], ['d', [2]], ['d', [3]]]);
  assert.deepEqual(calls, [
    ['stops', 1], ['first', 1],
    ['joined', 2], ['stops', 2], ['first', 2],
    ['joined', 3], ['first', 3],
  ]);
});

test('a listener that throws does not stop the rest of the batch', () => {
  const { corvanta, ipc } = load();
  const calls = [];
  const error = console.error;
  const logged = [];
  console.error = (err) => logged.push(err.message);
  try {
    corvanta.events.on('d', (n) => calls.push(n));
    corvanta.events.on('d', (n) => { throw new Error(`bad ${n}`); });
    deliver(ipc, [['d', [1]], ['d', [2]]]);
  } finally {
    console.error = error;
  }
  assert.deepEqual(calls, [1, 2]);
  assert.deepEqual(logged, ['bad 1', 'bad 2']);
});
