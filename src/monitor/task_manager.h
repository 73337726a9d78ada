// The task manager and one collection run: every collector sampled at once
// on the worker pool, each result published to the page, evaluated by the
// alert engine and, while metric logging is on, logged.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "codec/value.h"
#include "collector/collector.h"
#include "logger/logger.h"
#include "monitor/pool.h"
#include "utils/result.h"

namespace monitor {

// The payload of "updateMonitorDataList".
struct EmitData {
  collector::MetricList Metrics;  // exactly as the collector returned it
  std::string MetricGroup;        // the collector's Name()
};

// {"Metrics": [...] or null, "MetricGroup": "..."}.
codec::Value ToValue(const EmitData& data);

using CollectorList = std::vector<std::shared_ptr<collector::Collector>>;

class TaskManager {
 public:
  TaskManager(logger::Logger* log, std::unique_ptr<WorkerPool> pool);

  // Appends, in order. Only before the first run: the list is read without
  // a lock afterwards.
  void AddCollectors(const CollectorList& list);

  // One run: every collector's task on the pool, in list order; returns once
  // each of them has ended, however it ended. The run's
  // "updateMonitorDataList" events reach the page in one delivery when it
  // ends (a run of AppContext, see shell::Context::OpenRun); other events
  // are not held.
  void CollectAll();

  // The work of one collector in one run.
  void collectAndLog(collector::Collector& c);

  CollectorList collectors;
  logger::Logger* logger;  // receives "[METRIC_ERROR]": the metric log
  std::unique_ptr<WorkerPool> pool;
};

// A manager with no collectors, `log` and a new pool of the program's
// settings; or the pool's error.
utils::Result<std::unique_ptr<TaskManager>> NewCollectorManager(logger::Logger* log);

// The start-up step: a manager over `list` with the metric log. A failure
// ends the process with a fatal record. The manager is never released.
TaskManager* InitMonitorTask(const CollectorList& list);

}  // namespace monitor
