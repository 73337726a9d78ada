import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, render } from '@testing-library/react';
import { App as AntApp } from 'antd';
import { MonitorProvider } from '../src/monitor/MonitorContext';
import LateStyleKeeper from '../src/components/LateStyleKeeper';
import { installBridge } from './standinBridge';

// The kept instances themselves are drawn outside the document; a visible
// stand-in shows when they are mounted.
vi.mock('../src/components/StyleKeeper', () => ({ default: () => <span data-testid="kept" /> }));

let emit;
let frames;

// Display frames come only when the test runs them.
function nextFrame() {
  const due = frames;
  frames = [];
  act(() => due.forEach((callback) => callback()));
}

const sample = {
  Metrics: [{ timestamp: new Date().toISOString(), name: 'total_cpu_percent', value: 12, values: null, labels: {} }],
  MetricGroup: 'cpu_collector',
};

function mount() {
  return render(
    <AntApp>
      <MonitorProvider>
        <LateStyleKeeper />
      </MonitorProvider>
    </AntApp>,
  );
}

beforeEach(() => {
  vi.useFakeTimers();
  emit = installBridge();
  frames = [];
  vi.stubGlobal('requestAnimationFrame', (callback) => frames.push(callback));
  vi.stubGlobal('cancelAnimationFrame', () => {});
});
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  vi.useRealTimers();
  delete window.corvanta;
});

describe('kept component instances at start', () => {
  it('wait for the frame after the first figures', () => {
    const { queryByTestId } = mount();
    act(() => vi.advanceTimersByTime(4000));
    nextFrame();
    expect(queryByTestId('kept')).toBeNull();

    emit('updateMonitorDataList', sample);
    expect(queryByTestId('kept')).toBeNull();
    nextFrame(); // the figures are drawn
    expect(queryByTestId('kept')).toBeNull();
    nextFrame(); // the frame after them
    expect(queryByTestId('kept')).not.toBeNull();
  });

  it('come after 5 s when no figures arrive', () => {
    const { queryByTestId } = mount();
    act(() => vi.advanceTimersByTime(4999));
    expect(queryByTestId('kept')).toBeNull();
    act(() => vi.advanceTimersByTime(1));
    expect(queryByTestId('kept')).not.toBeNull();
  });
});
