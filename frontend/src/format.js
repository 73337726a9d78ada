import lodashRound from 'lodash/round.js';

// Rounds on the number's decimal form, halves toward +Infinity (1.005 -> 1.01);
// null counts as 0 and a missing value gives NaN.
export function round(value, decimals = 0) {
  return lodashRound(value, decimals);
}

// A rounded figure as shown: a metric that has not arrived yet shows 0, not NaN.
export function figure(value, decimals = 0) {
  const rounded = round(value, decimals);
  return Number.isNaN(rounded) ? 0 : rounded;
}

const GIB = 1024 * 1024 * 1024;

export function gib(bytes, decimals = 2) {
  return figure(bytes == null ? bytes : Number(bytes) / GIB, decimals);
}

const byteUnits = ['B', 'KB', 'MB', 'GB', 'TB', 'PB', 'EB', 'ZB', 'YB'];

export function formatBytes(value, decimals = 2, space = true) {
  const gap = space ? ' ' : '';
  if (typeof value !== 'number' || Number.isNaN(value) || value < 0) return `0${gap}B`;
  const exponent = Math.min(8, Math.max(0, Math.floor(Math.log(value) / Math.log(1024))));
  // parseFloat drops the trailing zeros and a bare decimal point of toFixed's text.
  const scaled = parseFloat((value / 1024 ** exponent).toFixed(decimals));
  return `${scaled}${gap}${byteUnits[exponent]}`;
}

export function formatCpuTime(seconds) {
  const total = Number.isFinite(seconds) ? seconds : 0;
  if (total < 60) return `${Math.floor(total)}秒`;
  if (total < 3600) {
    const m = Math.floor(total / 60);
    const s = Math.floor(total % 60);
    return s > 0 ? `${m}分${s}秒` : `${m}分`;
  }
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  return m > 0 ? `${h}小时${m}分` : `${h}小时`;
}

// Metric time stamps carry up to nine fractional digits; Date parsing is only
// guaranteed for three, so the rest is cut before parsing.
export function parseTimestamp(text) {
  if (typeof text !== 'string') return new Date(NaN);
  return new Date(text.replace(/(\.\d{3})\d+/, '$1'));
}
