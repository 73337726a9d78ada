import dayjs from 'dayjs';
import { parseTimestamp, round } from '../format';

// Title and text of the notice that a fired rule opens, for example
// "14:05:09发生报警" and "total_cpu_percent: 85.43>80(告警阈值)".
export function alertNotice(rule, metric) {
  return {
    title: `${dayjs(parseTimestamp(metric?.timestamp)).format('HH:mm:ss')}发生报警`,
    description: `${rule?.metric_name}: ${round(metric?.value, 2)}${rule?.operator}${rule?.threshold}(告警阈值)`,
  };
}
