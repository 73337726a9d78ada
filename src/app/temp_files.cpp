#include "app/temp_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

namespace app {

namespace {

// The kernel's own bound on a chain of links.
constexpr int kMaxLinks = 40;

// A live process that started this long after a temporary was last written
// cannot have written it. The slack covers the boot time's whole-second
// rounding and small clock corrections.
constexpr time_t kReuseSlackSeconds = 10;

std::string Folder(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string TempPrefix(const std::string& target) { return "." + BaseName(target) + ".tmp-"; }

// This process's temporaries still being written, by file name: the counter
// makes each name unique across folders.
struct InFlight {
  std::mutex mu;
  std::set<std::string> names;
};
InFlight& inFlight() {
  static auto* f = new InFlight;  // never destroyed: saves may run at exit
  return *f;
}

// The writer's pid in "<prefix><pid>-<n>", or nothing for any other name.
std::optional<pid_t> WriterPid(std::string_view name, std::string_view prefix) {
  if (!name.starts_with(prefix)) return std::nullopt;
  name.remove_prefix(prefix.size());
  const size_t dash = name.find('-');
  if (dash == std::string_view::npos || dash == 0 || dash + 1 == name.size()) return std::nullopt;
  pid_t pid = 0;
  const char* pid_end = name.data() + dash;
  auto [p, ec] = std::from_chars(name.data(), pid_end, pid);
  if (ec != std::errc() || p != pid_end || pid <= 0) return std::nullopt;
  for (char c : name.substr(dash + 1))
    if (c < '0' || c > '9') return std::nullopt;
  return pid;
}

std::string ReadSmallFile(const char* path) {
  std::string text;
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
    if (n > 0) text.append(buf, static_cast<size_t>(n));
  close(fd);
  return text;
}

// The wall-clock second the system booted, from /proc/stat; 0 when unknown.
time_t BootTime() {
  static const time_t boot = [] {
    const std::string stat = ReadSmallFile("/proc/stat");
    const size_t at = stat.find("\nbtime ");
    if (at == std::string::npos) return time_t{0};
    return static_cast<time_t>(std::strtoll(stat.c_str() + at + 7, nullptr, 10));
  }();
  return boot;
}

// The state letter and the start time (clock ticks after boot) in
// /proc/<pid>/stat: "pid (comm) state ppid ... starttime", starttime being
// the 22nd field. comm may hold blanks and parentheses, so the fields are
// counted from the last ")".
struct ProcessStat {
  char state = 0;
  unsigned long long start_ticks = 0;
};
std::optional<ProcessStat> ReadProcessStat(pid_t pid) {
  char path[32];
  std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  const std::string stat = ReadSmallFile(path);
  const size_t close_paren = stat.rfind(')');
  if (close_paren == std::string::npos) return std::nullopt;
  std::vector<std::string_view> fields;  // from the third on
  std::string_view rest = std::string_view(stat).substr(close_paren + 1);
  while (fields.size() < 20) {
    const size_t start = rest.find_first_not_of(' ');
    if (start == std::string_view::npos) break;
    rest.remove_prefix(start);
    const size_t end = std::min(rest.find(' '), rest.size());
    fields.push_back(rest.substr(0, end));
    rest.remove_prefix(end);
  }
  ProcessStat out;
  const std::string_view start = fields.size() == 20 ? fields[19] : std::string_view();
  if (fields.empty() || fields[0].size() != 1 ||
      std::from_chars(start.data(), start.data() + start.size(), out.start_ticks).ec != std::errc())
    return std::nullopt;
  out.state = fields[0][0];
  return out;
}

// Whether the process `pid` can still be writing a temporary last written
// at `written` (seconds since the epoch). When in doubt, it can.
bool WriterAlive(pid_t pid, time_t written) {
  if (kill(pid, 0) != 0 && errno == ESRCH) return false;
  const std::optional<ProcessStat> stat = ReadProcessStat(pid);
  if (!stat) return true;
  if (stat->state == 'Z' || stat->state == 'X') return false;  // ended, not yet reaped
  const time_t boot = BootTime();
  const long ticks_per_second = sysconf(_SC_CLK_TCK);
  if (boot == 0 || ticks_per_second <= 0) return true;
  const time_t started = boot + static_cast<time_t>(stat->start_ticks / ticks_per_second);
  return started <= written + kReuseSlackSeconds;
}

}  // namespace

LinkEnd FollowLinks(const std::string& path) {
  std::string current = path;
  for (int links = 0;; ++links) {
    struct stat st;
    if (lstat(current.c_str(), &st) != 0) {
      // Nothing there yet: the save creates it.
      if (errno == ENOENT) return {current, 0};
      return {current, errno};
    }
    if (!S_ISLNK(st.st_mode)) return {current, 0};
    if (links == kMaxLinks) return {path, ELOOP};
    std::vector<char> buf(static_cast<size_t>(st.st_size) + 2);
    const ssize_t n = readlink(current.c_str(), buf.data(), buf.size());
    if (n < 0) return {current, errno};
    // A link that changed length meanwhile is read again.
    if (static_cast<size_t>(n) >= buf.size()) {
      --links;
      continue;
    }
    std::string next(buf.data(), static_cast<size_t>(n));
    if (next.empty()) return {current, ENOENT};
    // Joined, not cleaned: ".." after a linked folder is the kernel's to
    // resolve.
    current = next[0] == '/' ? next : Folder(current) + "/" + next;
  }
}

int CreateTemporary(const std::string& target, mode_t mode, std::string& temp_path) {
  static std::atomic<unsigned> counter{0};
  const std::string folder = Folder(target);
  const std::string prefix = TempPrefix(target) + std::to_string(getpid()) + "-";
  InFlight& in_flight = inFlight();
  std::lock_guard lock(in_flight.mu);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = prefix + std::to_string(counter.fetch_add(1));
    temp_path = folder + "/" + name;
    const int fd = open(temp_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0) {
      in_flight.names.insert(std::move(name));
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  return -1;
}

void ReleaseTemporary(const std::string& temp_path) {
  InFlight& in_flight = inFlight();
  std::lock_guard lock(in_flight.mu);
  in_flight.names.erase(BaseName(temp_path));
}

void RemoveStaleTemporaries(const std::string& target) {
  const std::string prefix = TempPrefix(target);
  DIR* dir = opendir(Folder(target).c_str());
  if (dir == nullptr) return;
  const int dir_fd = dirfd(dir);
  const pid_t self = getpid();
  while (const dirent* entry = readdir(dir)) {
    const std::string_view name = entry->d_name;
    const std::optional<pid_t> pid = WriterPid(name, prefix);
    if (!pid) continue;
    struct stat st;
    if (fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
      continue;
    if (*pid == self) {
      // Ours unless a save of this process is writing it now; the lock
      // keeps such a save from starting on this name meanwhile.
      InFlight& in_flight = inFlight();
      std::lock_guard lock(in_flight.mu);
      if (!in_flight.names.contains(std::string(name))) unlinkat(dir_fd, entry->d_name, 0);
      continue;
    }
    if (!WriterAlive(*pid, st.st_mtim.tv_sec)) unlinkat(dir_fd, entry->d_name, 0);
  }
  closedir(dir);
}

void RemoveStaleSettingsTemporaries(const std::string& data_dir) {
  for (const char* name : {"config.yaml", "notify.yaml", "alert.json"}) {
    const LinkEnd end = FollowLinks(data_dir + "/" + name);
    if (end.err == 0) RemoveStaleTemporaries(end.path);
  }
}

}  // namespace app
