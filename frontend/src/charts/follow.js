import { useMemo } from 'react';

// What a chart draws: a list given as it is (`list`), or, given `metric`,
// that metric's entry in one map of the shown monitor data (`from`:
// "monitorData" for its history, "lastMonitorData" for its latest content),
// followed live.
export function useFollow(metric, list, from) {
  return useMemo(() => (metric ? (data) => data[from][metric] : () => list), [metric, list, from]);
}
