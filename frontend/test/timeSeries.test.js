import { describe, expect, it } from 'vitest';
import { toTimeSeries } from '../src/charts/timeSeries';

const record = (second, value) => ({ timestamp: `2025-03-01T14:05:0${second}.123456789+08:00`, name: 'total_cpu_percent', value, values: null, labels: {} });
const at = (second) => Date.parse(`2025-03-01T06:05:0${second}.123Z`) / 1000;

describe('toTimeSeries', () => {
  it('makes one point per record: its time in seconds and its value rounded to 2', () => {
    expect(toTimeSeries([record(1, 12.345), record(2, null), record(3, undefined)])).toEqual({
      x: [at(1), at(2), at(3)],
      // null counts as 0; a missing value is a gap in the line.
      y: [12.35, 0, null],
      name: 'total_cpu_percent',
    });
  });

  it('draws nothing for a missing history and skips records without a readable time', () => {
    expect(toTimeSeries(null)).toEqual({ x: [], y: [], name: '' });
    expect(toTimeSeries([{ ...record(1, 5), timestamp: 'soon' }, record(2, 7), null])).toEqual({
      x: [at(2)],
      y: [7],
      name: 'total_cpu_percent',
    });
  });
});
