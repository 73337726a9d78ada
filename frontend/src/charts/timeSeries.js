import { parseTimestamp, round } from '../format';

// Each record's point is made once: a history changes by one record per
// sample, and parsing all 101 time stamps for every chart on every sample was
// the bulk of the page's garbage.
const points = new WeakMap();

function pointOf(metric) {
  let point = points.get(metric);
  if (!point) {
    const value = round(metric.value, 2);
    point = { time: parseTimestamp(metric.timestamp).getTime() / 1000, value: Number.isNaN(value) ? null : value };
    points.set(metric, point);
  }
  return point;
}

// The chart columns of a history (oldest first): x the records' times in
// seconds, y their values rounded to 2 (null counts as 0; a missing value is a
// gap). Records without a readable time stamp have no place on the x axis and
// are left out. `name` is the records' metric name, for the tooltip.
export function toTimeSeries(history) {
  const x = [];
  const y = [];
  let name = '';
  if (Array.isArray(history)) {
    for (const metric of history) {
      if (!metric || typeof metric !== 'object') continue;
      const point = pointOf(metric);
      if (!Number.isFinite(point.time)) continue;
      x.push(point.time);
      y.push(point.value);
      name = metric.name ?? name;
    }
  }
  return { x, y, name };
}
