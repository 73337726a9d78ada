#include "monitor/task_manager.h"

#include <condition_variable>
#include <mutex>

#include "alert/engine.h"
#include "config/setting.h"
#include "metrics/metric.h"
#include "platform/shell/events.h"

namespace monitor {

namespace {

constexpr char kDataEvent[] = "updateMonitorDataList";

codec::Value MetricsValue(const collector::MetricList& list) {
  if (!list) return codec::Value();
  return metrics::ToValue(*list);
}

// Counts the tasks of one run still going; Done is called exactly once per
// submitted task, also while an exception unwinds it.
class Completion {
 public:
  void Add() {
    std::lock_guard lock(mu_);
    ++pending_;
  }
  void Done() {
    std::lock_guard lock(mu_);
    if (--pending_ == 0) zero_.notify_all();
  }
  void Wait() {
    std::unique_lock lock(mu_);
    zero_.wait(lock, [&] { return pending_ == 0; });
  }

 private:
  std::mutex mu_;
  std::condition_variable zero_;
  size_t pending_ = 0;
};

struct DoneOnExit {
  std::shared_ptr<Completion> completion;
  ~DoneOnExit() { completion->Done(); }
};

}  // namespace

codec::Value ToValue(const EmitData& data) {
  return codec::Value(codec::Members{{"Metrics", MetricsValue(data.Metrics)},
                                     {"MetricGroup", codec::Value(data.MetricGroup)}});
}

TaskManager::TaskManager(logger::Logger* log, std::unique_ptr<WorkerPool> p)
    : logger(log), pool(std::move(p)) {}

void TaskManager::AddCollectors(const CollectorList& list) {
  collectors.insert(collectors.end(), list.begin(), list.end());
}

void TaskManager::CollectAll() {
  // The page takes the run's data events in one delivery once every task
  // has ended (one call into the page instead of one per collector); the
  // back end's listeners still hear each at once.
  shell::EventRun run(AppContext.load(), kDataEvent);
  // Shared with the tasks: a task may still be unwinding its guard when the
  // last Done wakes this thread.
  auto completion = std::make_shared<Completion>();
  for (const auto& c : collectors) {
    completion->Add();
    auto submitted = pool->Submit([this, c, completion] {
      DoneOnExit done{completion};
      collectAndLog(*c);
    });
    if (!submitted) completion->Done();
  }
  completion->Wait();
}

void TaskManager::collectAndLog(collector::Collector& c) {
  auto collected = c.Collect();
  if (!collected) {
    logger->Error("[METRIC_ERROR]",
                  {logger::String("collector_name", c.Name()), logger::Err(collected.error())});
    return;
  }
  const collector::MetricList& list = *collected;
  const std::string name = c.Name();

  shell::EventsEmit(AppContext.load(), kDataEvent, {ToValue(EmitData{list, name})});

  alert::EvaluateMetric(list ? *list : std::vector<metrics::Metric>{});

  // Read now, not at the start of the run: a save turns logging off for
  // every collector that gets here after it.
  const config::Store* settings = config::SettingsStore;
  if (settings != nullptr && settings->GetBool("enable_log")) {
    logger::SystemLogger->Info("[METRIC_DATA]", {logger::String("MetricGroup", name),
                                                 logger::Any("Metrics", MetricsValue(list))});
  }
}

utils::Result<std::unique_ptr<TaskManager>> NewCollectorManager(logger::Logger* log) {
  auto pool = WorkerPool::New(PoolOptions{});
  if (!pool) return utils::Unexpected(pool.error());
  return std::make_unique<TaskManager>(log, std::move(*pool));
}

TaskManager* InitMonitorTask(const CollectorList& list) {
  auto manager = NewCollectorManager(logger::MonitorLogger);
  if (!manager)
    logger::SystemLogger->Fatal("创建采集器管理器失败:", {logger::Err(manager.error())});
  TaskManager* m = manager->release();  // lives as long as the process
  m->AddCollectors(list);
  return m;
}

}  // namespace monitor
