/*
 * Gathers the process metrics in two passes: the first keeps each process whose name, CPU percent
 * and memory percent can all be read, and the second ranks those records by CPU and by memory and
 * reads further details only for the leading places. ProcessInfo points into the process list that
 * collect() owns, so both update functions must run while that list is alive. Exceptions escaping
 * the gathering are caught in Collect and logged.
 */
#include <algorithm>
#include <cmath>
#include <exception>

#include "collector/collector.h"
#include "logger/logger.h"

namespace collector {

using utils::Result;
using utils::Unexpected;

namespace {

constexpr size_t kTopPlaces = 10;

// Sorting by a NaN would break the ordering the sort relies on.
double SortKey(double v) { return std::isnan(v) ? -INFINITY : v; }

// Ranks pointers to the records rather than copies; a NaN key counts as minus infinity and so
// sorts last, and std::sort keeps no particular order among equal keys.
template <class Key>
std::vector<const ProcessInfo*> SortedDescending(const std::vector<ProcessInfo>& infos, Key key) {
  std::vector<const ProcessInfo*> sorted;
  sorted.reserve(infos.size());
  for (const auto& info : infos) sorted.push_back(&info);
  std::sort(sorted.begin(), sorted.end(), [&](const ProcessInfo* a, const ProcessInfo* b) {
    return SortKey(key(*a)) > SortKey(key(*b));
  });
  return sorted;
}

}  // namespace

void updateTopCpuProcessMetric(sysstat::Facility& stats, std::vector<metrics::Metric>& result,
                               const std::vector<ProcessInfo>& infos, size_t n) {
  auto sorted = SortedDescending(infos, [](const ProcessInfo& i) { return i.cpu; });
  std::vector<codec::Value> entries;
  // The top n are chosen before details are read, so a process skipped below for missing CPU times
  // or user name is not replaced by the next one, and the list may hold fewer than n entries.
  for (size_t i = 0; i < sorted.size() && i < n; ++i) {
    const ProcessInfo& info = *sorted[i];
    // Status and thread count are optional: a failed read writes [""] and 0 instead of dropping
    // the entry.
    auto status = stats.ProcessStatus(*info.p);
    auto threads = stats.ProcessNumThreads(*info.p);
    auto times = stats.ProcessCpuTimes(*info.p);
    if (!times) continue;
    auto user = stats.ProcessUsername(*info.p);
    if (!user) continue;
    entries.push_back(codec::Members{
        {"Pid", info.pid},
        {"Name", info.name},
        {"CPU", info.cpu},
        {"TimeTotal", times->user + times->system},
        {"Thread", threads ? *threads : int32_t{0}},
        {"Status", codec::Value::Strings(status ? *status : std::vector<std::string>{""})},
        {"Username", *user},
    });
  }
  // The metric is appended even when no entry survived, with an empty array as its value.
  result.push_back(metrics::NewMetricWithValues("process.CPU", entries, metrics::NewLabels()));
}

void updateTopMemProcessMetric(sysstat::Facility& stats, std::vector<metrics::Metric>& result,
                               const std::vector<ProcessInfo>& infos, size_t n) {
  // The float memory percent is widened to double so both rankings share one key type.
  auto sorted = SortedDescending(infos, [](const ProcessInfo& i) { return double{i.mem}; });
  std::vector<codec::Value> entries;
  for (size_t i = 0; i < sorted.size() && i < n; ++i) {
    const ProcessInfo& info = *sorted[i];
    auto threads = stats.ProcessNumThreads(*info.p);
    auto memory = stats.ProcessMemoryInfo(*info.p);
    auto percent = stats.ProcessMemoryPercent(*info.p);
    if (!memory) continue;
    auto user = stats.ProcessUsername(*info.p);
    if (!user) continue;
    // "Mem" carries the resident size from the memory info; a failed memory-percent read writes 0.
    entries.push_back(codec::Members{
        {"Pid", info.pid},
        {"Name", info.name},
        {"Mem", memory->rss},
        {"RSS", uint64_t{0}},
        {"Percent", percent ? *percent : 0.0f},
        {"Username", *user},
        {"Thread", threads ? *threads : int32_t{0}},
    });
  }
  result.push_back(metrics::NewMetricWithValues("process.Mem", entries, metrics::NewLabels()));
}

ProcessCollector::ProcessCollector(std::shared_ptr<sysstat::Facility> stats)
    : stats_(std::move(stats)) {}

// recoverProcessPanic: whatever escapes the gathering is logged and turns
// into a sample with no metrics and no error.
Result<MetricList> ProcessCollector::Collect() {
  try {
    // Only exceptions are absorbed here; an error result from collect, such as a failed process
    // listing, reaches the caller unchanged.
    return collect();
  } catch (const std::exception& e) {
    logger::SystemLogger->Error("ProcessCollector panic recovered",
                                {logger::Any("panic", codec::Value(e.what()))});
  } catch (...) {
    logger::SystemLogger->Error("ProcessCollector panic recovered",
                                {logger::Any("panic", codec::Value("unknown exception"))});
  }
  // MetricList{} is an empty optional, so a caught exception yields an absent list and no error.
  return MetricList{};
}

Result<MetricList> ProcessCollector::collect() {
  auto processes = stats_->Processes();
  if (!processes) return Unexpected(processes.error());
  std::vector<metrics::Metric> out;
  out.reserve(3);
  // The count covers every listed process, including those dropped below for an unreadable name,
  // CPU or memory figure.
  out.push_back(metrics::NewMetricValue(
      "process.total.count", static_cast<int64_t>(processes->size()), metrics::NewLabels()));

  std::vector<ProcessInfo> infos;
  infos.reserve(processes->size());
  for (sysstat::Process& p : *processes) {
    auto name = stats_->ProcessName(p);
    // Processes with an empty name are skipped as well as those whose name cannot be read.
    if (!name || name->empty()) continue;
    auto cpu = stats_->ProcessCpuPercent(p);
    if (!cpu) continue;
    auto mem = stats_->ProcessMemoryPercent(p);
    if (!mem) continue;
    infos.push_back({&p, p.pid, std::move(*name), *cpu, *mem});
  }
  updateTopCpuProcessMetric(*stats_, out, infos, kTopPlaces);
  updateTopMemProcessMetric(*stats_, out, infos, kTopPlaces);
  return MetricList(std::move(out));
}

std::vector<std::shared_ptr<Collector>> NewAll(std::shared_ptr<sysstat::Facility> stats) {
  return {
      std::make_shared<CPUCollector>(stats),
      NewCPUCoreCollector(stats),
      std::make_shared<MemoryCollector>(stats),
      NewNetworkCollector(stats),
      NewDiskCollector(stats),
      std::make_shared<ProcessCollector>(stats),
  };
}

}  // namespace collector
