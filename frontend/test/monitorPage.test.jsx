import './layoutStandins';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { installBridge } from './standinBridge';

vi.mock('../src/charts/LiveChart', () => ({ default: () => <div className="chart" /> }));

// As in antdSheet.test.jsx: rendering the whole page needs a Node.js that can
// require() an ES module.
const canRenderPage = Boolean(process.features.require_module);
const Dashboard = canRenderPage ? (await import('../src/Dashboard')).default : null;

const metric = (name, value) => ({ timestamp: '2025-03-01T14:05:09+08:00', name, value, values: null, labels: {} });
const settle = () => act(() => new Promise((resolve) => setTimeout(resolve, 0)));
const hostName = () => screen.getByText('主机名').closest('.ant-descriptions-item').querySelector('.ant-descriptions-item-content')?.textContent ?? '';
const shownFigure = (label) => screen.getByText(label).closest('.ant-card').textContent;

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  delete window.corvanta;
});

describe('the monitoring page\'s tabs', () => {
  it.skipIf(!canRenderPage)('show each visit afresh: the host facts asked again, the figures of the latest sample, the first tab after another page', async () => {
    vi.stubGlobal('requestAnimationFrame', (callback) => setTimeout(callback, 0));
    vi.stubGlobal('cancelAnimationFrame', (id) => clearTimeout(id));
    const emit = installBridge();
    const answers = [];
    window.corvanta.App = new Proxy(
      {},
      {
        get: (_, method) => () =>
          method === 'GetSysInfo' ? new Promise((resolve) => answers.push(resolve)) : new Promise(() => {}),
      },
    );
    render(<Dashboard />);
    await settle();
    answers.shift()({ hostname: 'first' });
    await settle();
    expect(hostName()).toBe('first');

    emit('updateMonitorDataList', { MetricGroup: 'test', Metrics: [metric('total_cpu_percent', 12)] });
    fireEvent.click(screen.getByRole('tab', { name: 'CPU' }));
    await settle();
    expect(shownFigure('利用率:')).toContain('12 %');
    fireEvent.click(screen.getByRole('tab', { name: '总览' }));
    emit('updateMonitorDataList', { MetricGroup: 'test', Metrics: [metric('total_cpu_percent', 34)] });
    await settle();
    expect(hostName()).toBe('');
    // The CPU view asked too (no per-core list has come for its core card).
    expect(answers).toHaveLength(2);
    answers.pop()({ hostname: 'second' });
    await settle();
    expect(hostName()).toBe('second');

    fireEvent.click(screen.getByRole('tab', { name: 'CPU' }));
    await settle();
    expect(shownFigure('利用率:')).toContain('34 %');

    // Back from another page: the first tab, its host facts asked again.
    fireEvent.click(screen.getByRole('menuitem', { name: /设置/ }));
    await settle();
    fireEvent.click(screen.getByRole('menuitem', { name: /监控大盘/ }));
    await settle();
    expect(screen.getByRole('tab', { name: '总览' }).getAttribute('aria-selected')).toBe('true');
    expect(hostName()).toBe('');
    answers.pop()({ hostname: 'third' });
    await settle();
    expect(hostName()).toBe('third');
  });

  it.skipIf(!canRenderPage)('share one process table, built once while the page is shown, whose rows follow the samples in either view', async () => {
    vi.stubGlobal('requestAnimationFrame', (callback) => setTimeout(callback, 0));
    vi.stubGlobal('cancelAnimationFrame', (id) => clearTimeout(id));
    const emit = installBridge();
    window.corvanta.App = new Proxy({}, { get: () => () => new Promise(() => {}) });
    const processes = (cpu) => ({
      MetricGroup: 'test',
      Metrics: [
        { ...metric('process.CPU', null), values: [{ Pid: 1, Name: 'init', CPU: cpu, TimeTotal: 5, Thread: 1, Username: 'root' }] },
      ],
    });
    // The component library measures scroll bars with a <style> element each time a table is built.
    const measures = [];
    const observer = new MutationObserver((records) =>
      records.forEach(({ addedNodes }) =>
        addedNodes.forEach((node) => /rc-scrollbar-measure/.test(node.textContent) && measures.push(node)),
      ),
    );
    observer.observe(document.head, { childList: true });
    const shownRow = () => screen.getByText('进程监控').closest('.ant-card').querySelector('tbody tr:not(.ant-table-measure-row)');
    try {
      render(<Dashboard />);
      emit('updateMonitorDataList', processes(7));
      await settle();
      expect(shownRow().textContent).toBe('1init75秒1root');
      // The kept instances (one table among them) come a frame later.
      for (let i = 0; i < 5; i++) await settle();
      const built = measures.length;

      for (const [tab, cpu] of [['CPU', 8], ['内存', 9], ['CPU', 10], ['总览', 11]]) {
        fireEvent.click(screen.getByRole('tab', { name: tab }));
        emit('updateMonitorDataList', processes(cpu));
        await settle();
        if (tab !== '内存') expect(shownRow().textContent).toBe(`1init${cpu}5秒1root`);
      }
      expect(measures.length).toBe(built);
      expect(document.querySelectorAll('.ant-table')).toHaveLength(1);
      fireEvent.click(screen.getByRole('menuitem', { name: /设置/ }));
      await settle();
      expect(screen.queryByText('进程监控')).toBeNull();
      fireEvent.click(screen.getByRole('menuitem', { name: /监控大盘/ }));
      await settle();
      expect(shownRow().textContent).toBe('1init115秒1root');
    } finally {
      observer.disconnect();
    }
  });
});
