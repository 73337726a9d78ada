/*
 * Builds the CPU samples: whole-machine shares from the since-boot counters plus the facility's
 * busy percent, and per-core busy shares from the change in each core's counters between calls.
 * The per-core collector keeps each core's previous counters by name in lastTimes, under its
 * mutex, so a core's first sample reads 0 and later ones measure the interval since the call
 * before.
 */
#include <algorithm>
#include <cmath>

#include "collector/collector.h"
#include "logger/logger.h"

namespace collector {

using utils::Result;
using utils::Unexpected;

CPUCollector::CPUCollector(std::shared_ptr<sysstat::Facility> stats) : stats_(std::move(stats)) {}

Result<MetricList> CPUCollector::Collect() {
  auto times = stats_->TotalCpuTimes();
  if (!times) {
    logger::SystemLogger->Error("获取CPU时间统计失败:", {logger::Err(times.error())});
    return Unexpected(times.error());
  }
  // No counters is not an error: MetricList{} is an empty optional, so the sample is an absent
  // list, written as null.
  if (times->empty()) {
    logger::SystemLogger->Info("没有获取到CPU时间统计信息:");
    return MetricList{};
  }
  const sysstat::CpuTimes& t = times->front();
  double sum = sysstat::TotalCpuTime(t);
  // Shares since boot; a zero sum (no counters at all) would make them NaN,
  // which no JSON form can carry.
  double user = sum > 0 ? t.user / sum * 100 : 0;
  // Example: user 300 and system 100 out of a total of 1000 give user_cpu_percent 30 and
  // sys_cpu_percent 10.
  double system = sum > 0 ? t.system / sum * 100 : 0;

  auto busy = stats_->CpuPercent();
  if (!busy) return Unexpected(busy.error());
  if (busy->empty()) return Unexpected("no CPU percent returned");

  codec::Time now = metrics::Now();
  std::vector<metrics::Metric> out;
  out.reserve(4);
  // All four metrics share one time stamp and carry no labels; only the first busy percent is
  // used.
  out.push_back({now, "total_cpu_percent", busy->front(), std::nullopt, nullptr});
  out.push_back({now, "user_cpu_percent", user, std::nullopt, nullptr});
  out.push_back({now, "sys_cpu_percent", system, std::nullopt, nullptr});
  out.push_back({now, "cpu_temperature", int64_t{0}, std::nullopt, nullptr});
  return MetricList(std::move(out));
}

CPUCoreCollector::CPUCoreCollector(std::shared_ptr<sysstat::Facility> stats)
    : stats_(std::move(stats)) {}

std::shared_ptr<CPUCoreCollector> NewCPUCoreCollector(std::shared_ptr<sysstat::Facility> stats) {
  return std::make_shared<CPUCoreCollector>(std::move(stats));
}

namespace {

codec::Value CoreTimesRecord(int64_t idx, double usage) {
  return codec::Members{
      {"idx", idx},          {"core_usage_percent", usage},
      {"user_percent", 0.0}, {"system_percent", 0.0},
      {"idle", 0.0},         {"iowait", 0.0},
      {"nice", 0.0},         {"total", 0.0},
  };
}

}  // namespace

Result<MetricList> CPUCoreCollector::Collect() {
  auto times = stats_->PerCpuTimes();
  if (!times) return Unexpected(times.error());
  if (times->empty()) return Unexpected("no CPU times returned");

  std::vector<codec::Value> entries;
  {
    std::lock_guard lock(mutex);
    for (size_t i = 0; i < times->size(); ++i) {
      const sysstat::CpuTimes& t = (*times)[i];
      double sum = sysstat::TotalCpuTime(t);
      // A core whose counters sum to zero or NaN gives no entry but still has its counters stored,
      // so idx, taken from the position in the list, can skip numbers.
      if (std::isnan(sum) || std::fabs(sum) <= 1e-9) {
        lastTimes[t.cpu] = t;
        continue;
      }
      // Example: previous total 1000 with idle 800, now 1200 with idle 900, so d is 200, e is 100
      // and usage is 50; when all new time is idle (d equals e) usage stays 0.
      double usage = 0;
      if (auto it = lastTimes.find(t.cpu); it != lastTimes.end()) {
        double previous = sysstat::TotalCpuTime(it->second);
        double d = sum - previous;
        double e = t.idle - it->second.idle;
        // Counters that went backwards (a CPU taken offline and back) must
        // not give a share outside 0..100.
        if (sum > previous && d > e) usage = std::clamp((d - e) / d * 100, 0.0, 100.0);
      }
      lastTimes[t.cpu] = t;
      entries.push_back(CoreTimesRecord(static_cast<int64_t>(i), usage));
    }
  }
  // Reached only when every core was skipped; the result is an absent list, not an empty one.
  if (entries.empty()) return MetricList{};
  std::vector<metrics::Metric> out;
  out.push_back(metrics::NewMetricWithValues("cpu_core_usage_percent", entries,
                                             metrics::NewLabels()->Put("type", "physical")));
  return MetricList(std::move(out));
}

}  // namespace collector
