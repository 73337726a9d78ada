// The system-statistics facility: every platform fact the collectors and the
// system information need, behind one interface. The Linux implementation
// reads /proc and /sys under a root folder ("/" for the machine itself, a
// fixture tree in tests); tests may also implement the interface themselves.
//
// Every operation returns a value or an error; none throws. Counters are
// unsigned 64-bit; CPU times are seconds since boot.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "utils/result.h"

struct statvfs;

namespace sysstat {

struct CpuTimes {
  std::string cpu;  // "cpu-total", or the kernel's "cpuN" name
  double user = 0, system = 0, idle = 0, nice = 0, iowait = 0, irq = 0, softirq = 0, steal = 0,
         guest = 0, guest_nice = 0;
};

struct CpuInfo {
  std::string model_name;
  int32_t cores = 0;  // physical cores
};

struct VirtualMemory {  // bytes
  uint64_t total = 0, available = 0, used = 0, free = 0;
  double used_percent = 0;
};

struct Partition {
  std::string device, mountpoint, fstype;
};

struct Usage {
  uint64_t total = 0, free = 0, used = 0;
  double used_percent = 0;
  uint64_t inodes_total = 0, inodes_used = 0, inodes_free = 0;
  double inodes_used_percent = 0;
};

struct DiskIOCounters {
  uint64_t read_bytes = 0, write_bytes = 0;
};

struct NetIOCounters {
  std::string name;
  uint64_t bytes_sent = 0, bytes_recv = 0, packets_sent = 0, packets_recv = 0;
};

// One network interface as the operating system lists it.
struct NetInterface {
  struct Address {
    int family = 0;                   // AF_INET or AF_INET6
    std::array<uint8_t, 16> bytes{};  // IPv4 in the first four bytes
    bool has_mask = false;
  };
  std::string name;
  bool up = false, loopback = false;
  std::vector<Address> addresses;  // in listing order
};

struct ProcessTimes {
  double user = 0, system = 0;  // seconds
};

struct ProcessMemory {  // bytes
  uint64_t rss = 0, vms = 0;
};

// A handle of one listed process. The Linux facility keeps what it read of
// /proc/PID/stat here, so the first pass over all processes reads each
// process once; fakes may ignore everything but `pid`.
struct Process {
  int32_t pid = 0;

  // Facility-private cache.
  uint64_t mem_total = 0;  // physical memory when the list was read
  double uptime = 0;       // seconds since boot when the list was read
  bool stat_loaded = false, stat_ok = false;
  char state = 0;
  int32_t threads = 0;
  uint64_t utime = 0, stime = 0, start_time = 0, rss_pages = 0;  // clock ticks, pages
  std::string comm;
};

class Facility {
 public:
  virtual ~Facility() = default;

  // CPU times of all CPUs together: one record named "cpu-total".
  virtual utils::Result<std::vector<CpuTimes>> TotalCpuTimes() = 0;
  // CPU times per logical CPU, in processor order.
  virtual utils::Result<std::vector<CpuTimes>> PerCpuTimes() = 0;
  // Busy percent of all CPUs together since the previous call (one value),
  // against a baseline kept by the facility under its own lock.
  virtual utils::Result<std::vector<double>> CpuPercent();
  // The first record holds the model name and the physical core count.
  virtual utils::Result<std::vector<CpuInfo>> CpuInfos() = 0;
  virtual utils::Result<VirtualMemory> Memory() = 0;
  // Every mounted file system, in mount-table order.
  virtual utils::Result<std::vector<Partition>> Partitions() = 0;
  // Usage of one mount point. A mount point that does not answer within
  // about 2 seconds, or whose earlier call still hangs, fails.
  virtual utils::Result<Usage> DiskUsage(const std::string& mountpoint) = 0;
  // The same for several mount points at once, in order; the bound holds
  // for the whole call. By default one DiskUsage after the other.
  virtual std::vector<utils::Result<Usage>> DiskUsages(const std::vector<std::string>& mountpoints);
  // Whole disks only, by name.
  virtual utils::Result<std::map<std::string, DiskIOCounters>> DiskIO() = 0;
  // Exactly one record, "all": sums over every interface, loopback included.
  virtual utils::Result<std::vector<NetIOCounters>> NetIO() = 0;
  virtual utils::Result<std::string> HostName() = 0;
  virtual utils::Result<std::vector<NetInterface>> NetInterfaces() = 0;

  // Every visible process, ascending pid.
  virtual utils::Result<std::vector<Process>> Processes() = 0;
  virtual utils::Result<std::string> ProcessName(Process& p) = 0;
  // 100 * (user + system CPU seconds) / seconds since the process started.
  virtual utils::Result<double> ProcessCpuPercent(Process& p) = 0;
  // 100 * resident bytes / physical memory.
  virtual utils::Result<float> ProcessMemoryPercent(Process& p) = 0;
  // One word for the state letter ("running", "sleep", ...); [""] on failure.
  virtual utils::Result<std::vector<std::string>> ProcessStatus(Process& p) = 0;
  virtual utils::Result<int32_t> ProcessNumThreads(Process& p) = 0;
  virtual utils::Result<ProcessTimes> ProcessCpuTimes(Process& p) = 0;
  // The effective user's name; the decimal uid when it has no account entry.
  virtual utils::Result<std::string> ProcessUsername(Process& p) = 0;
  virtual utils::Result<ProcessMemory> ProcessMemoryInfo(Process& p) = 0;

 protected:
  // Reads the baseline for CpuPercent; implementations call it once built.
  void InitCpuPercentBaseline();

 private:
  std::mutex cpu_percent_mu_;
  std::optional<CpuTimes> cpu_percent_last_;
};

// The statvfs call the facility makes; tests may hand in one that blocks.
using StatvfsFn = int (*)(const char* path, struct ::statvfs* out);

// The facility over /proc and /sys below `root`.
std::shared_ptr<Facility> NewLinuxFacility(const std::string& root = "/",
                                           StatvfsFn statvfs_fn = nullptr);

// The process-wide facility over the machine itself. Its busy-percent
// baseline is read the first time this is called: call it early at start-up.
std::shared_ptr<Facility> Default();

// The counters that count as time spent: the ten counters less guest and
// guest-nice, which Linux already counts inside user and nice.
double TotalCpuTime(const CpuTimes& t);

}  // namespace sysstat
