import './layoutStandins';
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { classesOf, pageSheet, trimSheet } from '../tools/antdSheet.js';
import { installBridge } from './standinBridge';

// The charts draw on canvases jsdom has none of, and hold no classes of the
// library.
vi.mock('../src/charts/LiveChart', () => ({ default: () => <div className="chart" /> }));

// The icon package's CommonJS build loads an ES module of the colour package
// with require(), which Node.js has done only since 20.19 (Debian 12's own
// Node.js 18 cannot). The page's build has no such step; only rendering the
// whole page here needs it, so on an older Node.js that one case is skipped
// and the sheet is still built and checked by the rest.
const canRenderPage = Boolean(process.features.require_module);
const Dashboard = canRenderPage ? (await import('../src/Dashboard')).default : null;

const here = path.dirname(fileURLToPath(import.meta.url));
const srcDir = path.join(here, '../src');
const librarySheet = readFileSync(createRequire(import.meta.url).resolve('antd/dist/antd.css'), 'utf8');

describe('trimming the library sheet', () => {
  const sheet = [
    '.ant-btn{color:red}',
    '.ant-modal .ant-btn{margin:0}',
    '.ant-btn:not(.ant-modal-footer){gap:1px}',
    '.ant-form-item .ant-form-item-control-input-content:has(> .ant-switch:only-child, > .ant-rate:only-child){display:flex}',
    '.ant-tablet{width:1px}',
    '.css-var-_R_0_.ant-btn-css-var{--ant-btn-x:1px}',
    '.data-ant-cssinjs-cache-path{content:"a|b"}',
    'a{color:var(--ant-color-link)}',
    '.anticon{display:inline-flex}',
    '.ant-modal,.ant-btn-lg{height:40px}',
    '@media (max-width: 575px){.ant-modal{width:100%}}',
    '@media (min-width: 576px){.ant-modal{width:50%}.ant-col-sm-1{flex:0}}',
    '@keyframes antZoomIn{0%{opacity:0}}',
    '@keyframes antSpin{to{transform:rotate(1turn)}}',
    '.ant-btn-loading{animation:antSpin 1s linear}',
    '.ant-btn{color:red}',
  ].join('');

  it.each([
    ['a rule of a kept component', '.ant-btn{color:red}', true],
    ['a rule that needs an element of another component', '.ant-modal .ant-btn{', false],
    ['a rule whose other component appears only in a negation', '.ant-btn:not(.ant-modal-footer){', true],
    ['a rule whose other component is one branch of :has()', ':has(> .ant-switch:only-child, > .ant-rate:only-child)', true],
    ['a class that only starts like a kept one', '.ant-tablet', false],
    ['the sheet\'s own custom property scope', '.css-var-', false],
    ['the server-rendering cache marker', 'cache-path', false],
    ['the shared link style', 'a{color:var(--ant-color-link)}', true],
    ['the shared icon style', '.anticon{', true],
    ['the kept selector of a partly kept list', '.ant-btn-lg{height:40px}', true],
    ['the dropped selector of that list', '.ant-modal,', false],
    ['a media block with nothing kept', 'max-width: 575px', false],
    ['the kept part of a media block', '@media (min-width: 576px){.ant-col-sm-1{flex:0}}', true],
    ['keyframes no kept rule names', 'antZoomIn', false],
    ['keyframes a kept rule names', '@keyframes antSpin', true],
  ])('%s', (_, text, present) => {
    expect(trimSheet(sheet, ['btn', 'col', 'form', 'table']).includes(text)).toBe(present);
  });

  it('keeps a repeated rule at its last place only, so later rules still lose to it', () => {
    const trimmed = trimSheet(sheet, ['btn']);
    expect(trimmed.split('.ant-btn{color:red}')).toHaveLength(2);
    expect(trimmed.endsWith('.ant-btn{color:red}')).toBe(true);
  });
});

describe('the sheet for the page', () => {
  let dir;
  beforeAll(() => {
    dir = mkdtempSync(path.join(os.tmpdir(), 'antd-sheet-'));
  });
  afterAll(() => rmSync(dir, { recursive: true, force: true }));

  it('stops the build when the page imports a component the trimmed sheet does not carry', () => {
    writeFileSync(path.join(dir, 'Dialog.jsx'), "import { Button, Modal as Dialog } from 'antd';\n");
    expect(() => pageSheet(librarySheet, dir)).toThrow(/imports Modal from antd/);
  });

  it.skipIf(!canRenderPage)('carries, for every class the page renders that the library styles, rules naming it', async () => {
    const sheet = pageSheet(librarySheet, srcDir);
    // Less the custom property scopes, which the page sets while it runs.
    const styled = new Set(classesOf(librarySheet.replace(/\.css-var-[^{]*\{[^}]*\}/g, '')));
    const carried = new Set(classesOf(sheet));
    const rendered = await renderedClasses();
    // Guard against a walk through the page that silently shows nothing.
    for (const part of ['tooltip', 'table', 'progress', 'select-dropdown', 'message', 'notification', 'switch', 'checkbox']) {
      expect(rendered.has(part)).toBe(true);
    }
    const missing = [...rendered].filter((name) => styled.has(name) && !carried.has(name));
    expect(missing).toEqual([]);
  });
});

// ---------------------------------------------------------------- the walk

const gib = 1024 ** 3;
const metric = (name, value, values = null) => ({ timestamp: '2025-03-01T14:05:09+08:00', name, value, values, labels: {} });
const samples = [
  [metric('total_cpu_percent', 42), metric('user_cpu_percent', 30), metric('sys_cpu_percent', 12)],
  [metric('cpu_core_usage_percent', null, [{ idx: 0, core_usage_percent: 40 }])],
  [metric('memory_total', 16 * gib), metric('memory_used', 7 * gib), metric('memory_usage', 43.75), metric('memory_available', 9 * gib)],
  [metric('disk_usage', [{ total: gib, used: gib / 2, free: gib / 2, usedPercent: 50, labels: { disk_path: '/', disk_device: '/dev/vda1' } }])],
  [metric('network_bytes_sent_per_sec', 400), metric('network_bytes_rec_per_sec', 9e5)],
  [metric('process.CPU', null, [{ Pid: 1, Name: 'init', CPU: 1, TimeTotal: 5, Thread: 1, Username: 'root' }])],
];

const answers = {
  GetSysInfo: { hostname: 'h', cpu_model: 'c', cpu_cores: 8, public_ip: '', local_ip: '', total_memory_gb: 16 },
  GetConfig: { frequency: 1, enable_log: true },
  GetNotifyConfig: { local_timeout: 5, email_port: 25 },
  GetAlerts: {
    notify_type: ['local'],
    alerts: [{ id: 'a', metric_name: 'memory_usage', expression: 'memory_usage>90', operator: '>', threshold: 90, threshold_count: 3 }],
  },
};

// Every view and page, the open metric choice, the validation messages, a
// toast and an alert notice: the ant- classes (less the prefix) of every
// element that showed on the way.
async function renderedClasses() {
  const seen = new Set();
  const collect = () => {
    for (const element of document.querySelectorAll('[class]')) {
      for (const name of element.classList) if (name.startsWith('ant-')) seen.add(name.slice(4));
    }
  };
  const settle = async () => {
    await act(async () => {
      await new Promise((resolve) => setTimeout(resolve, 0));
    });
    collect();
  };
  const click = async (element) => {
    fireEvent.click(element);
    await settle();
  };

  vi.stubGlobal('requestAnimationFrame', (callback) => setTimeout(callback, 0));
  vi.stubGlobal('cancelAnimationFrame', (id) => clearTimeout(id));
  const emit = installBridge();
  window.corvanta.App = Object.fromEntries(
    ['GetSysInfo', 'GetConfig', 'GetNotifyConfig', 'GetAlerts', 'SaveConfig', 'SaveNotifyConfig', 'SaveAlert'].map((method) => [
      method,
      () => Promise.resolve(answers[method] ?? null),
    ]),
  );
  try {
    render(<Dashboard />);
    for (const metrics of samples) emit('updateMonitorDataList', { Metrics: metrics, MetricGroup: 'test' });
    await settle();
    for (const tab of ['CPU', '内存', '网络', '磁盘', '总览']) await click(screen.getByRole('tab', { name: tab }));

    // The collapsed menu's label shows on hover, after a short delay.
    fireEvent.mouseEnter(screen.getByRole('menuitem', { name: /告警/ }));
    await act(async () => {
      await new Promise((resolve) => setTimeout(resolve, 300));
    });
    collect();
    await click(screen.getByRole('menuitem', { name: /告警/ }));
    await click(screen.getByRole('button', { name: /添加告警/ }));
    fireEvent.mouseDown(document.querySelectorAll('.ant-select')[0]);
    await settle();
    await click(screen.getByRole('button', { name: /保\s*存/ }));
    await click(screen.getByRole('tab', { name: '告警通知' }));
    await click(screen.getByText('Email通知'));

    await click(screen.getByRole('menuitem', { name: /设置/ }));
    await click(screen.getByRole('button', { name: /保\s*存/ }));
    emit('AlertNotify', { metric_name: 'memory_usage', operator: '>', threshold: 90 }, metric('memory_usage', 91.2));
    await settle();
  } finally {
    cleanup();
    vi.unstubAllGlobals();
    delete window.corvanta;
  }
  return seen;
}
