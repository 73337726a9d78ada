/*
 * Shared facility logic: DiskUsages asks DiskUsage once per mount point, in order. CpuPercent
 * turns two total CPU time samples into one busy percentage and keeps the previous sample under
 * cpu_percent_mu_. InitCpuPercentBaseline seeds that sample, so the first call has something to
 * compare against.
 */
#include <algorithm>

#include "platform/sysstat/sysstat.h"

namespace sysstat {

double TotalCpuTime(const CpuTimes& t) {
  return t.user + t.system + t.idle + t.nice + t.iowait + t.irq + t.softirq + t.steal;
}

std::vector<utils::Result<Usage>> Facility::DiskUsages(
    const std::vector<std::string>& mountpoints) {
  std::vector<utils::Result<Usage>> out;
  out.reserve(mountpoints.size());
  for (const auto& mp : mountpoints) out.push_back(DiskUsage(mp));
  return out;
}

void Facility::InitCpuPercentBaseline() {
  auto times = TotalCpuTimes();
  std::lock_guard lock(cpu_percent_mu_);
  if (times && !times->empty()) cpu_percent_last_ = times->front();
}

utils::Result<std::vector<double>> Facility::CpuPercent() {
  std::lock_guard lock(cpu_percent_mu_);
  auto times = TotalCpuTimes();
  if (!times) return utils::Unexpected(times.error());
  if (times->size() != 1)
    return utils::Unexpected("received " + std::to_string(times->size()) + " CPU counts, want 1");
  const CpuTimes& now = times->front();
  if (!cpu_percent_last_) {
    cpu_percent_last_ = now;
    return utils::Unexpected("error getting times for cpu percent. lastTimes was nil");
  }
  const CpuTimes& last = *cpu_percent_last_;
  double total1 = TotalCpuTime(last), total2 = TotalCpuTime(now);
  double busy1 = total1 - last.idle - last.iowait, busy2 = total2 - now.idle - now.iowait;
  double percent;
  // Busy is total minus idle and iowait. Example: last total 1000 with busy 200, now total 1100
  // with busy 250, gives 50 / 100 * 100 = 50; busy that has not grown reads 0.
  if (busy2 <= busy1)
    percent = 0;
  else if (total2 <= total1)
    percent = 100;
  else
    percent = std::clamp((busy2 - busy1) / (total2 - total1) * 100, 0.0, 100.0);
  cpu_percent_last_ = now;
  return std::vector<double>{percent};
}

}  // namespace sysstat
