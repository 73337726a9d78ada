import { describe, expect, it } from 'vitest';
import { rowToRule, rulesToRows } from '../src/forms/alertRules';

describe('rulesToRows', () => {
  it('takes operator and threshold from an expression the editor could write', () => {
    const [ge, fraction, odd] = rulesToRows([
      { metric_name: 'memory_usage', expression: 'memory_usage>=90', operator: '>', threshold: 1, id: 'a' },
      { metric_name: 'memory_usage', expression: 'memory_usage>90.5', operator: '<', threshold: 90.5 },
      { metric_name: 'x', expression: 'x > 3', operator: '!=', threshold: 7 },
    ]);
    expect(ge).toMatchObject({ operator: '>=', threshold: 90, id: 'a', expression: 'memory_usage>=90' });
    expect(fraction).toMatchObject({ operator: '<', threshold: 90.5 });
    expect(odd).toMatchObject({ operator: '!=', threshold: 7 });
  });

  it('skips null rules and gives no rows without a list', () => {
    expect(rulesToRows([null, { metric_name: 'm', expression: null }])).toEqual([
      { metric_name: 'm', expression: null },
    ]);
    expect(rulesToRows(null)).toEqual([]);
  });
});

describe('rowToRule', () => {
  it('sends the row fields and the built expression, never enabled or last_trigger', () => {
    const rule = rowToRule({
      metric_name: 'total_cpu_percent',
      threshold_count: 30,
      operator: '>',
      threshold: 80,
      id: 'r1',
      name: 'cpu',
      severity: 'warning',
      enabled: true,
      last_trigger: '0001-01-01T00:00:00Z',
    });
    expect(rule).toEqual({
      metric_name: 'total_cpu_percent',
      threshold_count: 30,
      operator: '>',
      threshold: 80,
      id: 'r1',
      name: 'cpu',
      severity: 'warning',
      expression: 'total_cpu_percent>80',
    });
    expect(Object.keys(rowToRule({ metric_name: 'm', threshold_count: 60, operator: '>', threshold: 5 }))).toEqual([
      'metric_name',
      'threshold_count',
      'operator',
      'threshold',
      'expression',
    ]);
  });
});
