import { describe, expect, it } from 'vitest';
import { figure, formatBytes, formatCpuTime, gib, parseTimestamp, round } from '../src/format';

describe('formatBytes', () => {
  it.each([
    [123, '123 B'],
    [1536, '1.5 KB'],
    [1048576, '1 MB'],
    [1048575, '1024 KB'],
    [0.5, '0.5 B'],
    [0.98, '0.98 B'],
    [0, '0 B'],
    [undefined, '0 B'],
    [null, '0 B'],
    [NaN, '0 B'],
    [-5, '0 B'],
    ['1024', '0 B'],
    [1.5 * 1024 ** 3, '1.5 GB'],
    [1024 ** 9, '1024 YB'],
  ])('%s gives %s', (value, text) => {
    expect(formatBytes(value)).toBe(text);
  });

  it('honours the decimals and the blank switch', () => {
    expect(formatBytes(1234567, 0)).toBe('1 MB');
    expect(formatBytes(1536, 3, false)).toBe('1.5KB');
    expect(formatBytes(undefined, 2, false)).toBe('0B');
  });
});

describe('formatCpuTime', () => {
  it.each([
    [0, '0秒'],
    [59.9, '59秒'],
    [60, '1分'],
    [90, '1分30秒'],
    [120, '2分'],
    [3599.5, '59分59秒'],
    [3600, '1小时'],
    [3725, '1小时2分'],
    [7200, '2小时'],
    [90061, '25小时1分'],
  ])('%s seconds gives %s', (seconds, text) => {
    expect(formatCpuTime(seconds)).toBe(text);
  });
});

describe('rounding', () => {
  it.each([
    [1.005, 2, 1.01],
    [45.678, 2, 45.68],
    [12.6, 0, 13],
    [12.5, 0, 13],
    [-2.5, 0, -2],
    [91.237, 2, 91.24],
    [null, 2, 0],
    [100, 2, 100],
  ])('round(%s, %s) is %s', (value, decimals, expected) => {
    expect(round(value, decimals)).toBe(expected);
  });

  it('gives NaN for a missing value, which a shown figure turns into 0', () => {
    expect(round(undefined, 2)).toBeNaN();
    expect(figure(undefined, 2)).toBe(0);
    expect(figure(null)).toBe(0);
    expect(gib(undefined)).toBe(0);
    expect(gib(16 * 1024 ** 3)).toBe(16);
    expect(gib(1.234567 * 1024 ** 3)).toBe(1.23);
  });
});

describe('parseTimestamp', () => {
  it('reads RFC 3339 texts with up to nine fractional digits', () => {
    expect(parseTimestamp('2025-03-01T14:05:09.123456789+08:00').getTime()).toBe(
      Date.UTC(2025, 2, 1, 6, 5, 9, 123),
    );
    expect(parseTimestamp('2025-03-01T06:05:09Z').getTime()).toBe(Date.UTC(2025, 2, 1, 6, 5, 9));
    expect(parseTimestamp(null).getTime()).toBeNaN();
  });
});
