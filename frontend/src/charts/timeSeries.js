import { parseTimestamp, round } from '../format';

// Each record's point is made once: a history changes by one record per
// sample, and remaking all 101 points (and parsing their times) for every chart
// on every sample was the bulk of the page's garbage, which the web view's
// collector then had to chase once a second.
const points = new WeakMap();

function pointOf(metric) {
  let point = points.get(metric);
  if (!point) {
    point = { time: parseTimestamp(metric.timestamp), value: round(metric.value, 2), name: metric.name };
    points.set(metric, point);
  }
  return point;
}

// One chart point per history record (the store keeps only record objects):
// its time and its value rounded to 2.
export function toTimeSeries(history) {
  if (!Array.isArray(history)) return [];
  return history.map(pointOf);
}
