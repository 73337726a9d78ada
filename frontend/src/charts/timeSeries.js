import { parseTimestamp, round } from '../format';

// One chart point per history record: its time and its value rounded to 2.
export function toTimeSeries(history) {
  if (!Array.isArray(history)) return [];
  return history.map((metric) => ({
    time: parseTimestamp(metric.timestamp),
    value: round(metric.value, 2),
    name: metric.name,
  }));
}
