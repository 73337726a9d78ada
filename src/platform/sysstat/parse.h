// Parsers of the /proc and /sys texts, working in place on what was read.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/sysstat/sysstat.h"

namespace sysstat {

std::string_view Trim(std::string_view s);

template <class Fn>
void ForEachLine(std::string_view text, Fn&& fn) {
  while (!text.empty()) {
    size_t nl = text.find('\n');
    fn(text.substr(0, nl));
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
}

// /proc/stat: the "cpu" line as "cpu-total", or every "cpuN" line.
std::vector<CpuTimes> ParseProcStat(std::string_view text, bool per_cpu, double ticks_per_second);

struct MemInfoFields {  // bytes
  uint64_t total = 0, free = 0, available = 0, inactive = 0;
  bool has_available = false;
};
MemInfoFields ParseMemInfo(std::string_view text);

// /proc/self/mounts, with the kernel's octal escapes (\040 ...) undone.
std::vector<Partition> ParseMounts(std::string_view text);

Usage UsageFromStatvfs(uint64_t blocks, uint64_t blocks_free, uint64_t blocks_avail,
                       uint64_t block_size, uint64_t files, uint64_t files_free);

// /proc/diskstats, only the devices named in `disks`; 512-byte sectors.
std::map<std::string, DiskIOCounters> ParseDiskStats(std::string_view text,
                                                     const std::set<std::string>& disks);

// /proc/net/dev summed over every interface into one record "all".
NetIOCounters ParseNetDev(std::string_view text);

double ParseUptime(std::string_view text);
std::optional<uint32_t> ParseEffectiveUid(std::string_view status);
// /proc/PID/statm: (total pages, resident pages).
std::optional<std::pair<uint64_t, uint64_t>> ParseStatm(std::string_view text);
// /proc/PID/stat into the handle's cache; the name may hold spaces and
// parentheses, so the fields are read after the last ')'.
bool ParseProcessStat(std::string_view text, Process& p);

}  // namespace sysstat
