// What one collection run costs, as the program makes it: the six
// collectors on the worker pool, each result encoded as the page event,
// evaluated against the two default rules and logged as "[METRIC_DATA]" to
// a log file, with about 1,000 processes on the machine. Times are CPU time
// of the whole benchmark process (pool workers included). Run:
//   build/bench/monitor/monitor_bench [--processes=N]
#include <benchmark/benchmark.h>
#include <fcntl.h>

#include <string>

#include "alert/engine.h"
#include "alert/rule.h"
#include "codec/json_writer.h"
#include "collector/collector.h"
#include "config/setting.h"
#include "logger/json_logger.h"
#include "monitor/task_manager.h"
#include "support/sleeping_children.h"

namespace {

// Encodes every event for the page, as the window's emit does before it
// hands the text to the main loop.
class EncodingContext final : public shell::Context {
 public:
  void Emit(const std::string&, const shell::Items& items) override {
    benchmark::DoNotOptimize(codec::Marshal(codec::Value(codec::Array(items.begin(), items.end()))));
  }
  std::function<void()> On(const std::string&, shell::Listener) override { return [] {}; }
  void Off(const std::string&) override {}
};

logger::Logger* FileLogger(const std::string& path) {
  logger::Options o;
  int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_APPEND | O_CLOEXEC, 0644);
  o.outputs.push_back({fd, path, true});
  o.failure_outputs.push_back(logger::StderrOutput());
  return new logger::JsonLogger(o);  // lives as long as the process, like the program's
}

void BM_CollectionRun(benchmark::State& state) {
  static EncodingContext ctx;
  AppContext.store(&ctx);
  logger::SystemLogger = FileLogger("/tmp/corvanta-bench-app.log");
  logger::MonitorLogger = FileLogger("/tmp/corvanta-bench-monitor.log");
  static config::Store settings;
  settings.Set("enable_log", true);
  config::SettingsStore = &settings;

  auto engine = alert::NewAlertEngine();
  auto rules = alert::ParseAlertRule(alert::defaultAlertRules);
  if (!rules) {
    state.SkipWithError(rules.error().text.c_str());
    return;
  }
  engine->ReplaceRules(alert::NewRuleNotifyType(alert::defaultNotifyTypes, *rules));
  alert::gAlertEngine.store(engine.get());

  auto manager = monitor::NewCollectorManager(logger::MonitorLogger);
  (*manager)->AddCollectors(collector::NewAll());
  (*manager)->CollectAll();  // the rate collectors' first sample
  for (auto _ : state) (*manager)->CollectAll();

  state.counters["processes"] = bench_support::CountProcesses();
  state.counters["pool_workers"] = static_cast<double>((*manager)->pool->Workers());
  alert::gAlertEngine.store(nullptr);
}
BENCHMARK(BM_CollectionRun)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return bench_support::RunWithProcesses(argc, argv); }
