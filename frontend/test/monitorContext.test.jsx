import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, render } from '@testing-library/react';
import { App as AntApp } from 'antd';
import { MonitorProvider, listenForMonitorData, useLatest, useMonitor } from '../src/monitor/MonitorContext';
import { installBridge } from './standinBridge';

const sample = (name, value) => ({ timestamp: new Date().toISOString(), name, value, values: null, labels: {} });

function within(children) {
  return render(
    <AntApp>
      <MonitorProvider>{children}</MonitorProvider>
    </AntApp>,
  );
}

let emit;
beforeEach(() => {
  emit = installBridge();
  // Publication waits for a display frame; here the frame comes at once (and
  // is over by the time its id would be kept).
  vi.stubGlobal('requestAnimationFrame', (callback) => {
    callback();
    return 0;
  });
  vi.stubGlobal('cancelAnimationFrame', () => {});
});
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  delete window.corvanta;
});

describe('monitor context', () => {
  it('re-renders a part only when the metric it reads changes', () => {
    const renders = { memory_total: 0, total_cpu_percent: 0 };
    function Figure({ name }) {
      renders[name] += 1;
      return <span data-testid={name}>{String(useLatest(name) ?? '')}</span>;
    }
    const { getByTestId } = within(
      <>
        <Figure name="memory_total" />
        <Figure name="total_cpu_percent" />
      </>,
    );
    const run = (cpu) => ({ Metrics: [sample('total_cpu_percent', cpu), sample('memory_total', 8e9)], MetricGroup: 'cpu_collector' });
    for (const cpu of [10, 20, 30]) emit('updateMonitorDataList', run(cpu));
    expect(getByTestId('total_cpu_percent').textContent).toBe('30');
    expect(getByTestId('memory_total').textContent).toBe('8000000000');
    expect(renders).toEqual({ total_cpu_percent: 4, memory_total: 2 });
  });

  it('hands whole copies of both maps to useMonitor', () => {
    let seen;
    function Whole() {
      seen = useMonitor();
      return null;
    }
    within(<Whole />);
    expect(seen).toEqual({ monitorData: {}, lastMonitorData: {} });
    emit('updateMonitorDataList', { Metrics: [sample('memory_usage', 0)], MetricGroup: 'memory_collector' });
    expect(seen.lastMonitorData).toHaveProperty('memory_usage', null);
    expect(seen.monitorData.memory_usage).toHaveLength(1);
  });

  describe('the first runs', () => {
    let frames;
    beforeEach(() => {
      frames = [];
      vi.stubGlobal('requestAnimationFrame', (callback) => frames.push(callback));
    });
    afterEach(() => {
      delete document.visibilityState;
    });
    const cpuRun = (value) => ({ Metrics: [sample('total_cpu_percent', value)], MetricGroup: 'cpu_collector' });
    const drawFrames = () => act(() => frames.splice(0).forEach((frame) => frame()));
    function Figure() {
      return <span data-testid="cpu">{String(useLatest('total_cpu_percent') ?? '')}</span>;
    }

    it('draws a data event that arrives during the first render once the render is done', () => {
      let sent = false;
      // The second collection run lands while the page is still rendering.
      function Arriving() {
        if (!sent) {
          sent = true;
          emit.now('updateMonitorDataList', cpuRun(42));
        }
        return null;
      }
      const { getByTestId } = within(
        <>
          <Figure />
          <Arriving />
        </>,
      );
      drawFrames();
      expect(getByTestId('cpu').textContent).toBe('42');
    });

    it('draws a run that came while the page was hidden once it shows, even before the first render', () => {
      let visibility = 'hidden';
      Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => visibility });
      listenForMonitorData();
      emit.now('updateMonitorDataList', cpuRun(7));
      expect(frames).toHaveLength(0);
      visibility = 'visible';
      document.dispatchEvent(new Event('visibilitychange'));
      const { getByTestId } = within(<Figure />);
      drawFrames();
      expect(getByTestId('cpu').textContent).toBe('7');
    });
  });

  it('throws its text outside the provider', () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    function Orphan() {
      useMonitor();
      return null;
    }
    expect(() => render(<Orphan />)).toThrow('useMonitor must be used within a MonitorProvider');
  });
});
