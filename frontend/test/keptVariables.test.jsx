import './layoutStandins';
import { describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { installBridge } from './standinBridge';

vi.mock('../src/charts/LiveChart', () => ({ default: () => <div className="chart" /> }));

// As in antdSheet.test.jsx: rendering the whole page needs a Node.js that can
// require() an ES module.
const canRenderPage = Boolean(process.features.require_module);
const Dashboard = canRenderPage ? (await import('../src/Dashboard')).default : null;

const metric = (name, value, values = null) => ({ timestamp: '2025-03-01T14:05:09+08:00', name, value, values, labels: {} });

// The components' custom properties, one <style> element per component and
// theme; what the table adds for a moment to measure scroll bars is not one.
const variableStyles = (nodes) =>
  [...nodes].filter((node) => node.nodeName === 'STYLE' && !/rc-scrollbar-measure/.test(node.textContent));

describe('the components\' custom properties', () => {
  it.skipIf(!canRenderPage)('stay in place through switches of tab, page and theme', async () => {
    vi.stubGlobal('requestAnimationFrame', (callback) => setTimeout(callback, 0));
    vi.stubGlobal('cancelAnimationFrame', (id) => clearTimeout(id));
    const emit = installBridge();
    window.corvanta.App = new Proxy({}, { get: () => () => new Promise(() => {}) });
    const changes = [];
    const observer = new MutationObserver((records) => {
      for (const { addedNodes, removedNodes } of records) {
        changes.push(...variableStyles(addedNodes).map(() => 'added'), ...variableStyles(removedNodes).map(() => 'removed'));
      }
    });
    const settle = () => act(() => new Promise((resolve) => setTimeout(resolve, 0)));
    try {
      render(<Dashboard />);
      emit('updateMonitorDataList', { MetricGroup: 'test', Metrics: [metric('total_cpu_percent', 42)] });
      emit('updateMonitorDataList', {
        MetricGroup: 'test',
        Metrics: [metric('process.CPU', null, [{ Pid: 1, Name: 'init', CPU: 1, TimeTotal: 5, Thread: 1, Username: 'root' }])],
      });
      await settle();
      // They come in the frame after the first sample's.
      const first = variableStyles(document.head.childNodes).length;
      for (let i = 0; i < 5; i++) await settle();
      const before = variableStyles(document.head.childNodes).length;
      expect(before).toBeGreaterThan(first);
      observer.observe(document.head, { childList: true, subtree: true });

      for (const tab of ['CPU', '内存', '网络', '磁盘', '总览']) {
        fireEvent.click(screen.getByRole('tab', { name: tab }));
        await settle();
      }
      for (const page of [/告警/, /设置/]) {
        fireEvent.click(screen.getByRole('menuitem', { name: page }));
        await settle();
      }
      for (const theme of ['light', 'dark', 'light']) {
        emit('theme-change', theme);
        await settle();
      }
      fireEvent.click(screen.getByRole('menuitem', { name: /监控大盘/ }));
      await settle();

      await settle();
      expect(changes).toEqual([]);
      expect(before).toBeGreaterThan(0);
    } finally {
      observer.disconnect();
      cleanup();
      vi.unstubAllGlobals();
      delete window.corvanta;
    }
  });
});
