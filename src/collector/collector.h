// The collector interface and the six collectors.
//
// Collect() returns the sample's metrics, or an error. A successful sample
// may carry an absent list (std::nullopt, written as null in the page event
// and the log) or an empty one ([]); each collector says when.
//
// Every collector takes the system-statistics facility it reads; by default
// the process-wide one over the machine itself. Collect may run on several
// threads at once.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "codec/value.h"
#include "metrics/metric.h"
#include "platform/sysstat/sysstat.h"
#include "utils/result.h"

namespace collector {

using MetricList = std::optional<std::vector<metrics::Metric>>;

class Collector {
 public:
  virtual ~Collector() = default;
  virtual utils::Result<MetricList> Collect() = 0;
  virtual std::string Name() const = 0;
};

// "total_cpu_percent", "user_cpu_percent", "sys_cpu_percent", "cpu_temperature".
class CPUCollector : public Collector {
 public:
  explicit CPUCollector(std::shared_ptr<sysstat::Facility> stats = sysstat::Default());
  utils::Result<MetricList> Collect() override;
  std::string Name() const override { return "cpu_collector"; }

 private:
  std::shared_ptr<sysstat::Facility> stats_;
};

// "cpu_core_usage_percent": one CoreTimes record per CPU, busy share since
// the previous sample (0 on the first).
class CPUCoreCollector : public Collector {
 public:
  explicit CPUCoreCollector(std::shared_ptr<sysstat::Facility> stats = sysstat::Default());
  utils::Result<MetricList> Collect() override;
  std::string Name() const override { return "cpu_core_collector"; }

 private:
  std::shared_ptr<sysstat::Facility> stats_;
  std::map<std::string, sysstat::CpuTimes> lastTimes;
  std::mutex mutex;
};
std::shared_ptr<CPUCoreCollector> NewCPUCoreCollector(
    std::shared_ptr<sysstat::Facility> stats = sysstat::Default());

// The five memory figures, sharing one empty label set.
class MemoryCollector : public Collector {
 public:
  explicit MemoryCollector(std::shared_ptr<sysstat::Facility> stats = sysstat::Default());
  utils::Result<MetricList> Collect() override;
  std::string Name() const override { return "memory_collector"; }

 private:
  std::shared_ptr<sysstat::Facility> stats_;
};

// "disk_usage" (a list of DiskUsage records), then from the second sample on
// the read and write throughput of all disks.
class DiskCollector : public Collector {
 public:
  explicit DiskCollector(std::shared_ptr<sysstat::Facility> stats = sysstat::Default());
  utils::Result<MetricList> Collect() override;
  std::string Name() const override { return "disk_collector"; }

 private:
  std::shared_ptr<sysstat::Facility> stats_;
  std::map<std::string, sysstat::DiskIOCounters> lastIOCounters;
  codec::Time lastTime{};
  std::mutex mutex;
};
std::shared_ptr<DiskCollector> NewDiskCollector(
    std::shared_ptr<sysstat::Facility> stats = sysstat::Default());

// Byte counters of all interfaces together, then from the second sample on
// byte and packet rates.
class NetworkCollector : public Collector {
 public:
  explicit NetworkCollector(std::shared_ptr<sysstat::Facility> stats = sysstat::Default());
  utils::Result<MetricList> Collect() override;
  std::string Name() const override { return "network_collector"; }

 private:
  std::shared_ptr<sysstat::Facility> stats_;
  sysstat::NetIOCounters lastIOCounters;
  codec::Time lastTime{};
  std::mutex mutex;
};
std::shared_ptr<NetworkCollector> NewNetworkCollector(
    std::shared_ptr<sysstat::Facility> stats = sysstat::Default());

// "process.total.count", "process.CPU" and "process.Mem" (top ten each).
// A failure caught inside Collect is logged as "ProcessCollector panic
// recovered" and gives an absent list and no error.
class ProcessCollector : public Collector {
 public:
  explicit ProcessCollector(std::shared_ptr<sysstat::Facility> stats = sysstat::Default());
  utils::Result<MetricList> Collect() override;
  std::string Name() const override { return "process_collector"; }

 private:
  utils::Result<MetricList> collect();
  std::shared_ptr<sysstat::Facility> stats_;
};

// The working record of one process between the two passes.
struct ProcessInfo {
  sysstat::Process* p = nullptr;
  int32_t pid = 0;
  std::string name;
  double cpu = 0;
  float mem = 0;
};

// Each appends one metric built from the top n of a sorted copy of `infos`.
void updateTopCpuProcessMetric(sysstat::Facility& stats, std::vector<metrics::Metric>& result,
                               const std::vector<ProcessInfo>& infos, size_t n);
void updateTopMemProcessMetric(sysstat::Facility& stats, std::vector<metrics::Metric>& result,
                               const std::vector<ProcessInfo>& infos, size_t n);

// The six collectors in start-up order: CPU, per-core CPU, memory, network,
// disk, processes.
std::vector<std::shared_ptr<Collector>> NewAll(
    std::shared_ptr<sysstat::Facility> stats = sysstat::Default());

}  // namespace collector
