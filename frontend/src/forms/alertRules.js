export const alertMetricOptions = [
  { metric_name: 'total_cpu_percent', description: 'CPU使用率', unit: '%' },
  { metric_name: 'memory_usage', description: '内存使用率', unit: '%' },
  { metric_name: 'network_bytes_rec_per_sec', description: '网络接收速率', unit: 'bytes/sec' },
  { metric_name: 'network_bytes_sent_per_sec', description: '网络发送速率', unit: 'bytes/sec' },
];

export const operators = ['>', '<', '>=', '<=', '==', '!='];

export const expressionPattern = /^(\w+)([><=!]{1,2})(\d+)$/;

export const notifyTypeOptions = [
  { label: '应用内通知', value: 'local', disabled: true },
  { label: 'Email', value: 'email' },
  { label: 'WebHook', value: 'webhook' },
];

export const newRuleRow = { threshold_count: 60, operator: '>', threshold: 5 };

// A stored rule as a form row: an expression the editor could have written
// gives the operator and the threshold; anything else stays as stored. A null
// rule (a hand-edited file) gives no row.
export function rulesToRows(alerts) {
  if (!Array.isArray(alerts)) return [];
  return alerts
    .filter((rule) => rule !== null && typeof rule === 'object')
    .map((rule) => {
      const match = typeof rule.expression === 'string' ? expressionPattern.exec(rule.expression) : null;
      if (!match) return rule;
      return { ...rule, operator: match[2], threshold: parseInt(match[3], 10) };
    });
}

// A row as the back end receives it; `enabled` and `last_trigger` are never sent.
export function rowToRule(row) {
  const rule = {
    metric_name: row.metric_name,
    threshold_count: row.threshold_count,
    operator: row.operator,
    threshold: row.threshold,
  };
  for (const key of ['id', 'name', 'severity']) {
    if (row[key] !== undefined && row[key] !== null) rule[key] = row[key];
  }
  rule.expression = `${row.metric_name}${row.operator}${row.threshold}`;
  return rule;
}
