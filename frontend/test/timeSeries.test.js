import { describe, expect, it } from 'vitest';
import { toTimeSeries } from '../src/charts/timeSeries';

const record = (second, value) => ({ timestamp: `2025-03-01T14:05:0${second}.123456789+08:00`, name: 'total_cpu_percent', value, values: null, labels: {} });

describe('toTimeSeries', () => {
  it('makes one point per record, its value rounded to 2', () => {
    expect(toTimeSeries([record(1, 12.345), record(2, null)])).toEqual([
      { time: new Date('2025-03-01T06:05:01.123Z'), value: 12.35, name: 'total_cpu_percent' },
      { time: new Date('2025-03-01T06:05:02.123Z'), value: 0, name: 'total_cpu_percent' },
    ]);
    expect(toTimeSeries(null)).toEqual([]);
  });

  it('keeps the points of records it has seen when the history moves on', () => {
    const history = [record(1, 1), record(2, 2)];
    const before = toTimeSeries(history);
    const after = toTimeSeries([...history.slice(1), record(3, 3)]);
    expect(after[0]).toBe(before[1]);
    expect(after.map((point) => point.value)).toEqual([2, 3]);
  });
});
