/*
 * Turns the texts of /proc files, and the counts from a statvfs call, into the facility's structs,
 * reading string_views of the text without copying lines. Each parser walks lines with ForEachLine
 * and takes blank-separated tokens with NextToken, which advances the view it is given, so fields
 * must be taken in their file order. Tokens that fail to parse become 0 through NextUint. Where
 * ToNumber's result is checked, the parser instead returns empty or false.
 */
#include "platform/sysstat/parse.h"

#include <charconv>

namespace sysstat {
namespace {

bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Splits off the next blank-separated token.
std::string_view NextToken(std::string_view& s) {
  // Skips leading blanks, then takes everything up to the next blank and drops both from `s`; e.g.
  // "  12 34" gives "12" and leaves " 34". An empty or all-blank `s` gives an empty token.
  size_t i = 0;
  while (i < s.size() && IsSpace(s[i])) ++i;
  size_t j = i;
  while (j < s.size() && !IsSpace(s[j])) ++j;
  std::string_view token = s.substr(i, j - i);
  s.remove_prefix(j);
  return token;
}

template <class T>
bool ToNumber(std::string_view token, T& out) {
  auto [ptr, ec] = std::from_chars(token.data(), token.data() + token.size(), out);
  // The whole token must be consumed, so "12kB" or an empty token fails rather than giving 12 or
  // 0.
  return ec == std::errc() && ptr == token.data() + token.size();
}

uint64_t NextUint(std::string_view& s) {
  // A missing, negative or malformed token reads as 0.
  uint64_t v = 0;
  ToNumber(NextToken(s), v);
  return v;
}

std::string Unescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size()) {
      auto d = s.substr(i + 1, 3);
      // Only a backslash and three octal digits whose first is 0-3 decode, so the value fits a
      // byte; e.g. "a\040b" becomes "a b" (4*8 = 32).
      if (d.size() == 3 && d[0] >= '0' && d[0] <= '3' && d[1] >= '0' && d[1] <= '7' &&
          d[2] >= '0' && d[2] <= '7') {
        out.push_back(static_cast<char>((d[0] - '0') * 64 + (d[1] - '0') * 8 + (d[2] - '0')));
        i += 3;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

}  // namespace

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

std::vector<CpuTimes> ParseProcStat(std::string_view text, bool per_cpu, double ticks) {
  std::vector<CpuTimes> out;
  ForEachLine(text, [&](std::string_view line) {
    if (line.substr(0, 3) != "cpu") return;
    std::string_view rest = line;
    std::string_view name = NextToken(rest);
    bool total = name == "cpu";
    // The bare "cpu" line is kept only when per_cpu is false, and the "cpuN" lines only when it is
    // true.
    if (total == per_cpu) return;
    CpuTimes t;
    t.cpu = total ? "cpu-total" : std::string(name);
    double* fields[] = {&t.user, &t.nice,    &t.system, &t.idle,  &t.iowait,
                        &t.irq,  &t.softirq, &t.steal,  &t.guest, &t.guest_nice};
    // Counters are in clock ticks; e.g. 12345 at 100 ticks per second is 123.45 s. Counters
    // missing from a short line read as 0.
    for (double* f : fields) *f = static_cast<double>(NextUint(rest)) / ticks;
    out.push_back(std::move(t));
  });
  return out;
}

MemInfoFields ParseMemInfo(std::string_view text) {
  MemInfoFields m;
  ForEachLine(text, [&](std::string_view line) {
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) return;
    std::string_view key = line.substr(0, colon);
    std::string_view rest = line.substr(colon + 1);
    uint64_t kib = NextUint(rest);
    // Values are in kiB: "MemTotal: 16 kB" gives 16384 bytes. Lines without a colon are skipped.
    uint64_t bytes = kib * 1024;
    if (key == "MemTotal")
      m.total = bytes;
    else if (key == "MemFree")
      m.free = bytes;
    else if (key == "Inactive")
      m.inactive = bytes;
    else if (key == "MemAvailable") {
      m.available = bytes;
      // Lets callers tell a missing MemAvailable line from a value of 0.
      m.has_available = true;
    }
  });
  return m;
}

std::vector<Partition> ParseMounts(std::string_view text) {
  std::vector<Partition> out;
  ForEachLine(text, [&](std::string_view line) {
    std::string_view rest = line;
    auto device = NextToken(rest);
    auto mountpoint = NextToken(rest);
    auto fstype = NextToken(rest);
    // Skips lines with fewer than two fields, such as an empty last line.
    if (mountpoint.empty()) return;
    out.push_back({Unescape(device), Unescape(mountpoint), Unescape(fstype)});
  });
  return out;
}

Usage UsageFromStatvfs(uint64_t blocks, uint64_t blocks_free, uint64_t blocks_avail,
                       uint64_t block_size, uint64_t files, uint64_t files_free) {
  Usage u;
  u.total = blocks * block_size;
  // Free space uses the blocks available to unprivileged users, but used space counts from all
  // free blocks. The percent is taken over used plus free, so reserved blocks fall out: 100
  // blocks, 20 free and 10 available give 80 / 90, about 88.9%.
  u.free = blocks_avail * block_size;
  u.used = (blocks >= blocks_free ? blocks - blocks_free : 0) * block_size;
  double both = static_cast<double>(u.used) + static_cast<double>(u.free);
  u.used_percent = both == 0 ? 0 : static_cast<double>(u.used) / both * 100;
  u.inodes_total = files;
  u.inodes_free = files_free;
  u.inodes_used = files_free > files ? 0 : files - files_free;
  u.inodes_used_percent =
      files == 0 ? 0 : static_cast<double>(u.inodes_used) / static_cast<double>(files) * 100;
  return u;
}

std::map<std::string, DiskIOCounters> ParseDiskStats(std::string_view text,
                                                     const std::set<std::string>& disks) {
  std::map<std::string, DiskIOCounters> out;
  ForEachLine(text, [&](std::string_view line) {
    std::string_view rest = line;
    NextToken(rest);  // major
    NextToken(rest);  // minor
    std::string name(NextToken(rest));
    if (!disks.contains(name)) return;
    NextToken(rest);  // reads completed
    NextToken(rest);  // reads merged
    uint64_t sectors_read = NextUint(rest);
    NextToken(rest);  // time reading
    NextToken(rest);  // writes completed
    NextToken(rest);  // writes merged
    uint64_t sectors_written = NextUint(rest);
    // Sector counts are scaled by a fixed 512 bytes. A later line for the same name overwrites an
    // earlier one.
    out[name] = {sectors_read * 512, sectors_written * 512};
  });
  return out;
}

NetIOCounters ParseNetDev(std::string_view text) {
  NetIOCounters all;
  all.name = "all";
  ForEachLine(text, [&](std::string_view line) {
    // Counters may run into the colon ("eth0:123"), so split there.
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) return;
    std::string_view rest = line.substr(colon + 1);
    // v[0] to v[7] are the receive counters, and v[8] and v[9] are bytes and packets sent. Header
    // lines have no colon and are skipped.
    uint64_t v[10];
    for (auto& x : v) x = NextUint(rest);
    all.bytes_recv += v[0];
    all.packets_recv += v[1];
    all.bytes_sent += v[8];
    all.packets_sent += v[9];
  });
  return all;
}

double ParseUptime(std::string_view text) {
  std::string_view token = NextToken(text);
  double v = 0;
  // The first token is seconds since boot; if it does not parse, the result stays 0.
  std::from_chars(token.data(), token.data() + token.size(), v);
  return v;
}

std::optional<uint32_t> ParseEffectiveUid(std::string_view status) {
  std::optional<uint32_t> out;
  ForEachLine(status, [&](std::string_view line) {
    // Only the first "Uid:" line counts. Its fields are real, effective, saved and file-system
    // uid, and the second is taken.
    if (out || line.substr(0, 4) != "Uid:") return;
    std::string_view rest = line.substr(4);
    NextToken(rest);  // real
    uint32_t euid = 0;
    if (ToNumber(NextToken(rest), euid)) out = euid;
  });
  return out;
}

std::optional<std::pair<uint64_t, uint64_t>> ParseStatm(std::string_view text) {
  uint64_t size = 0, resident = 0;
  // Both leading tokens must parse, or there is no result.
  if (!ToNumber(NextToken(text), size) || !ToNumber(NextToken(text), resident)) return std::nullopt;
  return std::pair{size, resident};
}

bool ParseProcessStat(std::string_view text, Process& p) {
  size_t open = text.find('(');
  // The name may hold parentheses, so it runs from the first '(' to the last ')'.
  size_t close = text.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open)
    return false;
  p.comm.assign(text.substr(open + 1, close - open - 1));
  std::string_view rest = text.substr(close + 1);
  // Fields from 3 (state) on, numbered as in proc(5).
  std::string_view state = NextToken(rest);
  // The kernel's states are single letters; anything else is not a stat line.
  if (state.size() != 1 || !IsAsciiLetter(state[0])) return false;
  p.state = state[0];
  uint64_t f[22] = {};  // f[i] is field i + 4
  // Reads fields 4 to 24. A negative field, such as priority or nice, is accepted but stored as 0.
  // A short line fails.
  for (int i = 0; i < 21; ++i) {
    std::string_view token = NextToken(rest);
    if (token.empty()) return false;
    if (!ToNumber(token, f[i])) {
      int64_t signed_value = 0;  // priority, nice, ... may be negative
      if (!ToNumber(token, signed_value)) return false;
      f[i] = 0;
    }
  }
  p.utime = f[14 - 4];
  p.stime = f[15 - 4];
  // Field 20 is the thread count, field 22 the start time in ticks since boot, and field 24 the
  // resident set size in pages.
  p.threads = static_cast<int32_t>(f[20 - 4]);
  p.start_time = f[22 - 4];
  p.rss_pages = f[24 - 4];
  return true;
}

}  // namespace sysstat
