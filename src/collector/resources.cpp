// The memory, disk and network collectors.
#include <array>
#include <chrono>
#include <string_view>

#include "collector/collector.h"

namespace collector {

using utils::Result;
using utils::Unexpected;

namespace {

// Seconds between two instants, to the nanosecond.
double Seconds(codec::Time from, codec::Time to) {
  // Example: two instants 1.5 s apart give 1.5; callers act only on a positive result.
  return std::chrono::duration<double>(to - from).count();
}

// A counter that went down (an interface removed, a counter reset) gives no
// rate for that sample rather than a difference wrapped to ~1.8e19.
double Rate(uint64_t now, uint64_t before, double seconds) {
  // Example: 5000 bytes now and 3000 before, over 2 seconds, give 1000 per second.
  return now >= before ? static_cast<double>(now - before) / seconds : 0;
}

// Exact, case-sensitive comparison against each listed text.
bool Skipped(std::string_view value, std::initializer_list<std::string_view> list) {
  for (auto s : list)
    if (value == s) return true;
  return false;
}

codec::Value DiskUsageRecord(const sysstat::Usage& u, std::shared_ptr<metrics::Labels> labels) {
  // Member order here is the order written in JSON; the volume's labels are embedded as a
  // Marshaler, so they are written in the label set's own form.
  return codec::Members{
      {"total", u.total},
      {"used", u.used},
      {"free", u.free},
      {"usedPercent", u.used_percent},
      {"inodesUsedPercent", u.inodes_used_percent},
      {"inodesTotal", u.inodes_total},
      {"inodesUsed", u.inodes_used},
      {"labels", std::shared_ptr<const codec::Marshaler>(std::move(labels))},
  };
}

}  // namespace

MemoryCollector::MemoryCollector(std::shared_ptr<sysstat::Facility> stats)
    : stats_(std::move(stats)) {}

Result<MetricList> MemoryCollector::Collect() {
  // One time stamp, taken before the read, and one label set object are shared by all five
  // metrics.
  codec::Time now = metrics::Now();
  auto mem = stats_->Memory();
  if (!mem) return Unexpected(mem.error());
  auto labels = metrics::NewLabels();
  std::vector<metrics::Metric> out;
  out.reserve(5);
  out.push_back({now, "memory_total", mem->total, std::nullopt, labels});
  out.push_back({now, "memory_used", mem->used, std::nullopt, labels});
  out.push_back({now, "memory_free", mem->free, std::nullopt, labels});
  out.push_back({now, "memory_usage", mem->used_percent, std::nullopt, labels});
  out.push_back({now, "memory_available", mem->available, std::nullopt, labels});
  return MetricList(std::move(out));
}

DiskCollector::DiskCollector(std::shared_ptr<sysstat::Facility> stats) : stats_(std::move(stats)) {}

std::shared_ptr<DiskCollector> NewDiskCollector(std::shared_ptr<sysstat::Facility> stats) {
  return std::make_shared<DiskCollector>(std::move(stats));
}

Result<MetricList> DiskCollector::Collect() {
  // The instant before any read both stamps the rate metrics and becomes lastTime for the next
  // sample's interval.
  codec::Time start = metrics::Now();
  auto partitions = stats_->Partitions();
  if (!partitions) return Unexpected(partitions.error());

  std::vector<std::shared_ptr<metrics::Labels>> labels;
  std::vector<std::string> mountpoints;
  for (const sysstat::Partition& p : *partitions) {
    // Partitions with no file-system type, with a pseudo type, or mounted at one of the listed
    // system paths are left out.
    if (p.fstype.empty() || Skipped(p.fstype, {"devfs", "devtmpfs", "tmpfs", "sysfs", "proc"}))
      continue;
    if (Skipped(p.mountpoint, {"/dev", "/sys", "/proc", "/run"})) continue;
    labels.push_back(metrics::NewLabels()
                         ->Put("disk_path", p.mountpoint)
                         ->Put("disk_device", p.device)
                         ->Put("fs_type", p.fstype));
    // labels and mountpoints stay parallel, so index i of the usage answers matches labels[i].
    mountpoints.push_back(p.mountpoint);
  }
  // One call for all volumes; one that does not answer is left out.
  auto usages = stats_->DiskUsages(mountpoints);
  codec::Array volumes;
  // The loop stops at the shorter list; a volume whose usage is absent drops out without a gap, so
  // the array can be shorter than the mount list.
  for (size_t i = 0; i < usages.size() && i < labels.size(); ++i)
    if (usages[i]) volumes.push_back(DiskUsageRecord(*usages[i], std::move(labels[i])));
  std::vector<metrics::Metric> out;
  // disk_usage is one metric whose value is the array of volume records, and it carries no labels
  // of its own.
  out.push_back(metrics::NewMetricValue("disk_usage", codec::Value(std::move(volumes)), nullptr));

  auto counters = stats_->DiskIO();
  // A failed counter read discards the usage built above and leaves the stored counters and time
  // unchanged, so the next rates span both intervals.
  if (!counters) return Unexpected(counters.error());

  std::lock_guard lock(mutex);
  // lastTime keeps the 1970 default until a sample completes, so the first sample writes no rates.
  if (lastTime != codec::Time{}) {
    double elapsed = Seconds(lastTime, start);
    // A zero or negative span, from two samples at the same instant or a clock set back, writes no
    // rates rather than dividing by it.
    if (elapsed > 0) {
      // Only disks present in both samples: one attached in between must not
      // add its whole since-boot count to this sample's rate.
      uint64_t read_now = 0, write_now = 0, read_before = 0, write_before = 0;
      for (const auto& [name, c] : *counters) {
        auto it = lastIOCounters.find(name);
        if (it == lastIOCounters.end()) continue;
        read_now += c.read_bytes;
        write_now += c.write_bytes;
        read_before += it->second.read_bytes;
        write_before += it->second.write_bytes;
      }
      out.push_back({start, "disk_total_read_bytes_per_second",
                     Rate(read_now, read_before, elapsed), std::nullopt,
                     metrics::NewLabels()->Put("type", "total")});
      out.push_back({start, "disk_total_write_bytes_per_second",
                     Rate(write_now, write_before, elapsed), std::nullopt,
                     metrics::NewLabels()->Put("type", "total")});
    }
  }
  // The whole current map is stored, so a disk first seen now counts from the next sample.
  lastIOCounters = std::move(*counters);
  lastTime = start;
  return MetricList(std::move(out));
}

NetworkCollector::NetworkCollector(std::shared_ptr<sysstat::Facility> stats)
    : stats_(std::move(stats)) {}

std::shared_ptr<NetworkCollector> NewNetworkCollector(std::shared_ptr<sysstat::Facility> stats) {
  return std::make_shared<NetworkCollector>(std::move(stats));
}

Result<MetricList> NetworkCollector::Collect() {
  codec::Time start = metrics::Now();
  auto counters = stats_->NetIO();
  if (!counters) return Unexpected(counters.error());
  // Only the first counter entry is read, and its name becomes the interface label of every
  // metric.
  if (counters->empty()) return Unexpected("no network counters returned");
  const sysstat::NetIOCounters& c = counters->front();
  auto labels = metrics::NewLabels()->Put("interface", c.name);

  std::vector<metrics::Metric> out;
  // The lock covers reading and updating lastIOCounters and lastTime; the counters themselves are
  // read before it is taken.
  std::lock_guard lock(mutex);
  if (lastTime != codec::Time{}) {
    double elapsed = Seconds(lastTime, start);
    if (elapsed > 0) {
      const sysstat::NetIOCounters& b = lastIOCounters;
      out.push_back({start, "network_bytes_sent_per_sec", Rate(c.bytes_sent, b.bytes_sent, elapsed),
                     std::nullopt, labels});
      out.push_back({start, "network_bytes_rec_per_sec", Rate(c.bytes_recv, b.bytes_recv, elapsed),
                     std::nullopt, labels});
      out.push_back({start, "network_packets_sent_per_sec",
                     Rate(c.packets_sent, b.packets_sent, elapsed), std::nullopt, labels});
      out.push_back({start, "network_packets_rec_per_sec",
                     Rate(c.packets_recv, b.packets_recv, elapsed), std::nullopt, labels});
    }
  }
  // The raw byte counters are written on every sample, after any rates.
  out.push_back({start, "network_bytes_sent", c.bytes_sent, std::nullopt, labels});
  out.push_back({start, "network_bytes_rec", c.bytes_recv, std::nullopt, labels});
  // The entry is copied, since counters is local to this call.
  lastIOCounters = c;
  lastTime = start;
  return MetricList(std::move(out));
}

}  // namespace collector
