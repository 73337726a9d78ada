import { describe, expect, it } from 'vitest';
import { createMetricStore } from '../src/store/metricStore';

const metric = (name, value, values = null, seq = 0) => ({
  timestamp: `2025-03-01T14:05:${String(seq % 60).padStart(2, '0')}+08:00`,
  name,
  value,
  values,
  labels: {},
  seq,
});

describe('metricStore', () => {
  it('keeps the last 101 records of a metric after 150 pushes', () => {
    const store = createMetricStore();
    for (let i = 0; i < 150; i++) {
      store.addMonitorData({ Metrics: [metric('total_cpu_percent', i, null, i)], MetricGroup: 'cpu_collector' });
    }
    const history = store.getAllMonitorData().total_cpu_percent;
    expect(history).toHaveLength(101);
    expect(history[0].seq).toBe(49);
    expect(history[100].seq).toBe(149);
    expect(store.getLatestMonitorData().total_cpu_percent).toBe(149);
  });

  it('adds nothing for a payload without a metric list', () => {
    const store = createMetricStore();
    store.addMonitorData({ Metrics: [metric('memory_usage', 40)] });
    for (const payload of [{ Metrics: null, MetricGroup: 'cpu_collector' }, null, undefined, {}]) {
      expect(store.addMonitorData(payload)).toBe(false);
    }
    expect(Object.keys(store.getAllMonitorData())).toEqual(['memory_usage']);
    expect(store.getAllMonitorData().memory_usage).toHaveLength(1);
  });

  it('accepts a bare list as the payload', () => {
    const store = createMetricStore();
    expect(store.addMonitorData([metric('a', 1), metric('b', 2)])).toBe(true);
    expect(store.getLatestMonitorData()).toEqual({ a: 1, b: 2 });
  });

  it.each([
    ['a scalar 0 without a list', 0, null, null],
    ['false', false, null, null],
    ['the empty text', '', null, null],
    ['a list in values', null, [{ idx: 0 }], [{ idx: 0 }]],
    ['an empty volume list as value', [], null, []],
    ['a number', 12.5, null, 12.5],
  ])('stores %s as the latest content', (_, value, values, expected) => {
    const store = createMetricStore();
    store.addMonitorData({ Metrics: [metric('m', value, values)] });
    expect(store.getLatestMonitorData().m).toEqual(expected);
  });

  it('gives each append a new history list and skips null entries', () => {
    const store = createMetricStore();
    store.addMonitorData({ Metrics: [metric('m', 1)] });
    const before = store.getMonitorDataList('m');
    store.addMonitorData({ Metrics: [null, metric('m', 2)] });
    expect(store.getMonitorDataList('m')).not.toBe(before);
    expect(store.getMonitorDataList('m').map((r) => r.value)).toEqual([1, 2]);
  });
});
