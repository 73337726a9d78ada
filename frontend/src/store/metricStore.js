// Recent history of every metric from the data events, one store per page
// load, kept only in memory.

export const historyLimit = 100;

export function createMetricStore() {
  const latest = {};
  const history = {};

  // A scalar 0 (or an empty value) falls through to the metric's list, so a
  // zero reading is stored as null; the views show that as 0.
  function setLatestMonitorData(name, metric) {
    latest[name] = metric.value || metric.values;
  }

  // Returns whether the payload carried a metric list at all.
  function addMonitorData(payload) {
    const list = Array.isArray(payload) ? payload : payload?.Metrics;
    if (!Array.isArray(list)) return false;
    for (const metric of list) {
      if (metric === null || typeof metric !== 'object') continue;
      const name = metric.name;
      const records = history[name] ?? [];
      // A new array per append lets the charts see a changed history by identity.
      const next = records.length > historyLimit ? records.slice(1) : records.slice();
      next.push(metric);
      history[name] = next;
      setLatestMonitorData(name, metric);
    }
    return true;
  }

  return {
    addMonitorData,
    setLatestMonitorData,
    getLatestMonitorData: () => latest,
    getAllMonitorData: () => history,
    getMonitorDataList: (name) => history[name],
  };
}

export const metricStore = createMetricStore();
