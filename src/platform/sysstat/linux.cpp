// The facility over /proc and /sys. Files read once per sample go through a
// heap string; the per-process files, read for every process every second,
// are read into stack buffers and parsed in place.
#include <dirent.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <set>
#include <shared_mutex>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "platform/sysstat/bounded_call.h"
#include "platform/sysstat/parse.h"
#include "platform/sysstat/sysstat.h"

namespace sysstat {
namespace {

using utils::Result;
using utils::Unexpected;

// The result is only turned into a string when the GNU strerror_r is in use; its pointer may aim
// at buf or at a static text, and it is copied before buf goes out of scope.
std::string ErrnoText(int err) {
  char buf[256];
  return strerror_r(err, buf, sizeof buf);
}

utils::Error PathError(std::string_view op, const std::string& path, int err) {
  return utils::Error(std::string(op) + " " + path + ": " + ErrnoText(err));
}

// Loops until end of file and retries reads cut short by a signal, so files longer than one 16 KiB
// buffer come back whole; the descriptor is closed on every path.
Result<std::string> ReadWhole(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Unexpected(PathError("open", path, errno));
  std::string out;
  char buf[16384];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      close(fd);
      return Unexpected(PathError("read", path, err));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return out;
}

// Reads up to cap-1 bytes of dirfd/rel into buf; the length, or -errno.
// A /proc file of one record comes whole in one read, so a short read ends
// it: a second read only to see the end would double the cost per process.
ssize_t ReadSmall(int dirfd, const char* rel, char* buf, size_t cap) {
  int fd = openat(dirfd, rel, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -errno;
  ssize_t n;
  // cap - 1 leaves room for the terminating NUL, so cap must be at least 1.
  do n = read(fd, buf, cap - 1);
  while (n < 0 && errno == EINTR);
  int err = errno;
  close(fd);
  if (n < 0) return -err;
  // The NUL lets the parsers scan the buffer in place.
  buf[n] = 0;
  return n;
}

// Maps the one-letter process state from /proc/PID/stat to a word; an unknown letter gives an
// empty word rather than an error.
const char* StateWord(char state) {
  switch (state) {
    case 'R':
      return "running";
    case 'S':
      return "sleep";
    case 'T':
    case 't':
      return "stop";
    case 'I':
      return "idle";
    case 'Z':
      return "zombie";
    case 'W':
      return "wait";
    case 'L':
      return "lock";
    case 'D':
    case 'U':
      return "blocked";
    case 'A':
      return "daemon";
    case 'E':
      return "detached";
    case 'O':
      return "orphan";
    case 'Y':
      return "system";
    default:
      return "";
  }
}

// statvfs of a mount point that never answers must not hang a sample.
BoundedCaller& UsageCaller() {
  // Created on first use and never destroyed; every facility shares this one pool, bounded at the
  // header's default of 32 helper threads.
  static auto* caller = new BoundedCaller();
  return *caller;
}
// The bound covers a whole DiskUsages batch, not each mount point.
constexpr std::chrono::milliseconds kUsageLimit{2000};

Result<MemInfoFields> MemInfo(const std::string& path) {
  auto text = ReadWhole(path);
  if (!text) return Unexpected(text.error());
  return ParseMemInfo(*text);
}

class LinuxFacility final : public Facility {
 public:
  // A root of "/" becomes empty, so Path("/proc") is "/proc", while a fixture root such as
  // "/tmp/fx" gives "/tmp/fx/proc"; a null statvfs_fn means the system statvfs.
  LinuxFacility(std::string root, StatvfsFn statvfs_fn)
      : root_(root == "/" ? std::string() : std::move(root)),
        statvfs_(statvfs_fn ? statvfs_fn : &::statvfs),
        ticks_(static_cast<double>(sysconf(_SC_CLK_TCK))),
        page_size_(static_cast<uint64_t>(sysconf(_SC_PAGESIZE))) {
    // If this open fails, proc_fd_ stays negative and Processes fails with ENOENT.
    proc_fd_ = open(Path("/proc").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // sysconf returns -1 when it cannot tell; 100 ticks per second is then assumed, so the
    // divisions below stay finite.
    if (ticks_ <= 0) ticks_ = 100;
    // Only /proc itself fails the read of an ended process's descriptor;
    // a fixture tree's plain files would keep answering.
    if (!root_.empty()) max_stat_fds_ = 0;
    // The number of kept stat descriptors is capped at a quarter of the soft open-file limit, so a
    // limit of 1024 allows 256; with no finite limit, 4096 stands.
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY)
      max_stat_fds_ = std::min<size_t>(max_stat_fds_, files.rlim_cur / 4);
  }
  ~LinuxFacility() override {
    if (proc_fd_ >= 0) close(proc_fd_);
    for (auto& [pid, fd] : stat_fds_) close(fd);
  }
  // Seeds the CPU-percent baseline so the first CpuPercent call already has a previous sample;
  // NewLinuxFacility calls it right after construction.
  void Init() { InitCpuPercentBaseline(); }

  Result<std::vector<CpuTimes>> TotalCpuTimes() override { return cpuTimes(false); }
  Result<std::vector<CpuTimes>> PerCpuTimes() override { return cpuTimes(true); }

  // Gives one entry for the machine. The model is the first "model name" value, else the first
  // "Processor", "cpu model" or "Model" value. The core count falls back to the number of
  // "processor" lines when the topology count gives 0.
  Result<std::vector<CpuInfo>> CpuInfos() override {
    auto text = ReadWhole(Path("/proc/cpuinfo"));
    if (!text) return Unexpected(text.error());
    CpuInfo info;
    int processors = 0;
    std::string fallback_model;
    ForEachLine(*text, [&](std::string_view line) {
      auto colon = line.find(':');
      if (colon == std::string_view::npos) return;
      auto key = Trim(line.substr(0, colon));
      auto value = Trim(line.substr(colon + 1));
      if (key == "processor")
        ++processors;
      else if (key == "model name" && info.model_name.empty())
        info.model_name = value;
      else if ((key == "Processor" || key == "cpu model" || key == "Model") &&
               fallback_model.empty())
        fallback_model = value;
    });
    if (info.model_name.empty()) info.model_name = fallback_model;
    info.cores = physicalCores();
    if (info.cores == 0) info.cores = processors;
    return std::vector<CpuInfo>{info};
  }

  Result<VirtualMemory> Memory() override {
    auto fields = MemInfo(Path("/proc/meminfo"));
    if (!fields) return Unexpected(fields.error());
    const MemInfoFields& f = *fields;
    VirtualMemory m;
    m.total = f.total;
    m.free = f.free;
    // Without MemAvailable the estimate is free plus inactive, and clamping to total keeps used
    // from underflowing. Example: total 8000 and available 2000 give used 6000, which is 75
    // percent.
    m.available = f.has_available ? f.available : f.free + f.inactive;
    if (m.available > m.total) m.available = m.total;
    m.used = m.total - m.available;
    m.used_percent =
        m.total == 0 ? 0 : static_cast<double>(m.used) / static_cast<double>(m.total) * 100;
    return m;
  }

  Result<std::vector<Partition>> Partitions() override {
    auto text = ReadWhole(Path("/proc/self/mounts"));
    if (!text) return Unexpected(text.error());
    return ParseMounts(*text);
  }

  // Runs as a batch of one, so a single mount point gets the same time bound and the same
  // hung-mount handling.
  Result<Usage> DiskUsage(const std::string& mountpoint) override {
    return std::move(DiskUsages({mountpoint}).front());
  }

  // One helper call for the whole list: handing each statvfs to a helper on
  // its own would cost more than the statvfs calls themselves. When the
  // bound runs out, the mount point the helper is stuck on is remembered as
  // hung and left out of later calls until its statvfs returns; the mount
  // points after it fail for this call only.
  std::vector<Result<Usage>> DiskUsages(const std::vector<std::string>& mountpoints) override {
    // The batch is shared with the helper, which may outlive this call. done counts the filled
    // results; started and in_call tell whether the helper began and whether it is inside statvfs
    // now; abandoned means the caller stopped waiting.
    struct Batch {
      std::mutex mu;
      std::vector<std::string> paths;
      std::vector<std::pair<int, struct statvfs>> results;  // errno (0: ok), figures
      size_t done = 0;
      bool started = false, in_call = false, abandoned = false;
    };
    auto batch = std::make_shared<Batch>();
    // asked[i] is the position in mountpoints, and so in out, of batch->paths[i].
    std::vector<size_t> asked;  // index into mountpoints of each batch path
    std::vector<Result<Usage>> out;
    out.reserve(mountpoints.size());
    {
      // Mount points still hung fail at once. Every other entry starts as "timed out", which is
      // the answer it keeps if the helper never reaches it.
      std::lock_guard lock(hung_->mu);
      for (size_t i = 0; i < mountpoints.size(); ++i) {
        std::string path = Path(mountpoints[i]);
        if (hung_->paths.contains(path)) {
          out.push_back(Unexpected("statvfs " + path + ": an earlier call has not returned"));
          continue;
        }
        out.push_back(Unexpected("statvfs " + path + ": timed out"));
        asked.push_back(i);
        batch->paths.push_back(std::move(path));
      }
    }
    if (batch->paths.empty()) return out;
    batch->results.resize(batch->paths.size());

    auto hung = hung_;
    // The job captures the shared batch, the hung set and the statvfs function, but not this, so
    // it stays valid after Run returns or after the facility is gone.
    auto ran = UsageCaller().Run(kUsageLimit, [batch, hung, call = statvfs_] {
      for (size_t i = 0;; ++i) {
        std::string path;
        {
          std::lock_guard lock(batch->mu);
          // Stops at the end of the list or once the caller has given up, so after a timeout no
          // later mount point is started.
          if (i == batch->paths.size() || batch->abandoned) return;
          batch->started = batch->in_call = true;
          path = batch->paths[i];
        }
        struct statvfs st {};
        // errno is read right after the call, before any other library call can change it.
        int err = call(path.c_str(), &st) == 0 ? 0 : errno;
        std::lock_guard lock(batch->mu);
        batch->results[i] = {err, st};
        batch->done = i + 1;
        batch->in_call = false;
        // The caller records a hung path while holding batch->mu, so this erase always comes after
        // that insert, and later calls may try the path again.
        if (batch->abandoned) {
          std::lock_guard hung_lock(hung->mu);
          hung->paths.erase(path);
        }
      }
    });

    // This lock is held to the end of the function. Once abandoned is set, the helper starts no
    // further mount point and cannot finish the current one until the hung path is recorded.
    std::lock_guard lock(batch->mu);
    batch->abandoned = true;
    // Only the first done results are real; the rest keep the entries set above.
    for (size_t i = 0; i < batch->done; ++i) {
      const auto& [err, st] = batch->results[i];
      if (err != 0)
        out[asked[i]] = Unexpected(PathError("statvfs", batch->paths[i], err));
      else
        out[asked[i]] = UsageFromStatvfs(st.f_blocks, st.f_bfree, st.f_bavail, st.f_frsize,
                                         st.f_files, st.f_ffree);
    }
    // The helper is inside statvfs for the path at index done, so that path is the one that is
    // stuck.
    if (batch->in_call) {
      std::lock_guard hung_lock(hung_->mu);
      hung_->paths.insert(batch->paths[batch->done]);
    } else if (!ran && !batch->started) {
      for (size_t i = 0; i < batch->paths.size(); ++i)
        out[asked[i]] = Unexpected("statvfs " + batch->paths[i] + ": " + ran.error().text);
    }
    return out;
  }

  // Names under /sys/block, with the kernel's '!' turned back into '/', are handed to
  // ParseDiskStats along with the counters; a missing /sys/block fails the whole call.
  Result<std::map<std::string, DiskIOCounters>> DiskIO() override {
    auto text = ReadWhole(Path("/proc/diskstats"));
    if (!text) return Unexpected(text.error());
    std::set<std::string> disks;
    std::string block = Path("/sys/block");
    if (DIR* dir = opendir(block.c_str())) {
      while (dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        std::string name = e->d_name;
        std::replace(name.begin(), name.end(), '!', '/');  // the kernel's spelling of '/'
        disks.insert(std::move(name));
      }
      closedir(dir);
    } else {
      return Unexpected(PathError("open", block, errno));
    }
    return ParseDiskStats(*text, disks);
  }

  Result<std::vector<NetIOCounters>> NetIO() override {
    auto text = ReadWhole(Path("/proc/net/dev"));
    if (!text) return Unexpected(text.error());
    return std::vector<NetIOCounters>{ParseNetDev(*text)};
  }

  Result<std::string> HostName() override {
    auto text = ReadWhole(Path("/proc/sys/kernel/hostname"));
    if (!text) return Unexpected(text.error());
    return std::string(Trim(*text));
  }

  // getifaddrs gives one entry per address, so entries are grouped by name with a linear search in
  // first-seen order. The up and loopback flags come from a name's first entry, and an interface
  // with no address is still listed.
  Result<std::vector<NetInterface>> NetInterfaces() override {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return Unexpected("getifaddrs: " + ErrnoText(errno));
    std::vector<NetInterface> out;
    for (ifaddrs* a = list; a; a = a->ifa_next) {
      auto it = std::find_if(out.begin(), out.end(),
                             [&](const NetInterface& i) { return i.name == a->ifa_name; });
      if (it == out.end()) {
        out.push_back(
            {a->ifa_name, (a->ifa_flags & IFF_UP) != 0, (a->ifa_flags & IFF_LOOPBACK) != 0, {}});
        it = out.end() - 1;
      }
      if (!a->ifa_addr) continue;
      NetInterface::Address addr;
      addr.family = a->ifa_addr->sa_family;
      addr.has_mask = a->ifa_netmask != nullptr;
      if (addr.family == AF_INET) {
        auto* in = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
        std::memcpy(addr.bytes.data(), &in->sin_addr, 4);
      } else if (addr.family == AF_INET6) {
        auto* in6 = reinterpret_cast<const sockaddr_in6*>(a->ifa_addr);
        std::memcpy(addr.bytes.data(), &in6->sin6_addr, 16);
      } else {
        continue;
      }
      it->addresses.push_back(addr);
    }
    freeifaddrs(list);
    return out;
  }

  // Lists only pids, each with the listing's memory total and uptime; a process's stat file is
  // read later, on its first query.
  Result<std::vector<Process>> Processes() override {
    if (proc_fd_ < 0) return Unexpected(PathError("open", Path("/proc"), ENOENT));
    // Once per listing, not per process: the two figures every percentage needs.
    auto mem = MemInfo(Path("/proc/meminfo"));
    if (!mem) return Unexpected(mem.error());
    char buf[128];
    ssize_t n = ReadSmall(proc_fd_, "uptime", buf, sizeof buf);
    if (n < 0) return Unexpected(PathError("open", Path("/proc/uptime"), static_cast<int>(-n)));
    double uptime = ParseUptime(std::string_view(buf, static_cast<size_t>(n)));

    // A stream of this listing's own: a duplicate of proc_fd_ would share
    // its read position with every other listing running at the same time.
    int fd = openat(proc_fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return Unexpected(PathError("open", Path("/proc"), errno));
    // On success the stream owns fd and closedir closes it; on failure fd must still be closed
    // here.
    DIR* dir = fdopendir(fd);
    if (!dir) {
      int err = errno;
      close(fd);
      return Unexpected(PathError("open", Path("/proc"), err));
    }
    std::vector<Process> out;
    out.reserve(1024);
    while (dirent* e = readdir(dir)) {
      int32_t pid = 0;
      const char* end = e->d_name + std::strlen(e->d_name);
      auto [ptr, ec] = std::from_chars(e->d_name, end, pid);
      // Skips entries that are not wholly a positive number, such as "self" or a name with
      // trailing letters.
      if (ec != std::errc() || ptr != end || pid <= 0) continue;
      Process& p = out.emplace_back();
      p.pid = pid;
      p.mem_total = mem->total;
      p.uptime = uptime;
    }
    closedir(dir);
    // The list is sorted by pid because forgetEndedProcesses looks pids up by binary search.
    std::sort(out.begin(), out.end(),
              [](const Process& a, const Process& b) { return a.pid < b.pid; });
    forgetEndedProcesses(out);
    return out;
  }

  // The first-pass queries share one cached read of the stat file (fresh is false), so the name,
  // CPU and memory of a process cost one read.
  Result<std::string> ProcessName(Process& p) override {
    if (auto s = loadStat(p, false); !s) return Unexpected(s.error());
    return p.comm;
  }

  Result<double> ProcessCpuPercent(Process& p) override {
    if (auto s = loadStat(p, false); !s) return Unexpected(s.error());
    // This is an average over the process's whole life. Example at 100 ticks per second: 500 ticks
    // is 5 s; a start at 1000 ticks is 10 s after boot; with uptime 20 s the lifetime is 10 s,
    // giving 50.
    double cpu_seconds = static_cast<double>(p.utime + p.stime) / ticks_;
    double lifetime = p.uptime - static_cast<double>(p.start_time) / ticks_;
    // The negated test also catches NaN.
    if (!(lifetime > 0)) return 0.0;
    return 100 * cpu_seconds / lifetime;
  }

  Result<float> ProcessMemoryPercent(Process& p) override {
    if (auto s = loadStat(p, false); !s) return Unexpected(s.error());
    // Memory percent is resident pages times the page size, divided by the memory total read once
    // for the listing; a zero total gives 0 rather than a division by zero.
    if (p.mem_total == 0) return 0.0f;
    double rss = static_cast<double>(p.rss_pages * page_size_);
    return static_cast<float>(100 * rss / static_cast<double>(p.mem_total));
  }

  // The second-pass queries read the process afresh: the top ten are shown
  // as they are now, and a process that has ended drops out.
  Result<std::vector<std::string>> ProcessStatus(Process& p) override {
    if (auto s = loadStat(p, true); !s) return Unexpected(s.error());
    return std::vector<std::string>{StateWord(p.state)};
  }

  Result<int32_t> ProcessNumThreads(Process& p) override {
    if (auto s = loadStat(p, true); !s) return Unexpected(s.error());
    return p.threads;
  }

  Result<ProcessTimes> ProcessCpuTimes(Process& p) override {
    if (auto s = loadStat(p, true); !s) return Unexpected(s.error());
    return ProcessTimes{static_cast<double>(p.utime) / ticks_,
                        static_cast<double>(p.stime) / ticks_};
  }

  // Reads the status file anew each time and looks the effective uid up through userName's cache.
  Result<std::string> ProcessUsername(Process& p) override {
    char rel[32], buf[4096];
    std::snprintf(rel, sizeof rel, "%d/status", p.pid);
    ssize_t n = ReadSmall(proc_fd_, rel, buf, sizeof buf);
    if (n < 0) return Unexpected(PathError("open", Path("/proc/") + rel, static_cast<int>(-n)));
    auto uid = ParseEffectiveUid(std::string_view(buf, static_cast<size_t>(n)));
    if (!uid) return Unexpected("no Uid line in " + Path("/proc/") + rel);
    return userName(*uid);
  }

  Result<ProcessMemory> ProcessMemoryInfo(Process& p) override {
    char rel[32], buf[256];
    std::snprintf(rel, sizeof rel, "%d/statm", p.pid);
    ssize_t n = ReadSmall(proc_fd_, rel, buf, sizeof buf);
    if (n < 0) return Unexpected(PathError("open", Path("/proc/") + rel, static_cast<int>(-n)));
    auto pages = ParseStatm(std::string_view(buf, static_cast<size_t>(n)));
    if (!pages) return Unexpected("malformed " + Path("/proc/") + rel);
    // Both page counts are scaled to bytes; the pair's second count fills ProcessMemory's first
    // field.
    return ProcessMemory{pages->second * page_size_, pages->first * page_size_};
  }

 private:
  std::string Path(std::string_view rel) const { return root_ + std::string(rel); }

  Result<std::vector<CpuTimes>> cpuTimes(bool per_cpu) {
    auto text = ReadWhole(Path("/proc/stat"));
    if (!text) return Unexpected(text.error());
    return ParseProcStat(*text, per_cpu, ticks_);
  }

  // Counts distinct (package id, core id) pairs over the cpuN folders, so threads sharing a core
  // count once: pairs (0,0), (0,1), (0,0), (0,1) give 2. Returns 0 when the folder cannot be
  // opened.
  int32_t physicalCores() {
    std::set<std::pair<std::string, std::string>> cores;
    std::string base = Path("/sys/devices/system/cpu");
    DIR* dir = opendir(base.c_str());
    if (!dir) return 0;
    while (dirent* e = readdir(dir)) {
      std::string_view name = e->d_name;
      // Requires "cpu" followed only by digits, at least one, which skips folders such as
      // "cpufreq".
      if (name.size() < 4 || name.substr(0, 3) != "cpu" ||
          !std::all_of(name.begin() + 3, name.end(), [](char c) { return c >= '0' && c <= '9'; }))
        continue;
      std::string topo = base + "/" + std::string(name) + "/topology/";
      auto package = ReadWhole(topo + "physical_package_id");
      auto core = ReadWhole(topo + "core_id");
      if (package && core) cores.emplace(std::string(Trim(*package)), std::string(Trim(*core)));
    }
    closedir(dir);
    return static_cast<int32_t>(cores.size());
  }

  // Reads the stat file at most once per Process unless fresh is set. A failure is remembered too,
  // so later non-fresh queries fail at once without retrying.
  utils::Status loadStat(Process& p, bool fresh) {
    if (p.stat_loaded && !fresh) {
      if (p.stat_ok) return utils::Ok();
      return Unexpected("process " + std::to_string(p.pid) + " could not be read");
    }
    p.stat_loaded = true;
    p.stat_ok = false;
    char buf[1024];
    ssize_t n = readStat(p.pid, buf, sizeof buf);
    if (n < 0)
      return Unexpected(PathError("open", Path("/proc/") + std::to_string(p.pid) + "/stat",
                                  static_cast<int>(-n)));
    if (!ParseProcessStat(std::string_view(buf, static_cast<size_t>(n)), p))
      return Unexpected("malformed " + Path("/proc/") + std::to_string(p.pid) + "/stat");
    p.stat_ok = true;
    return utils::Ok();
  }

  // /proc/PID/stat of every process is read every second. Opening it is
  // half the cost, so the file stays open between samples and is read again
  // from the start. A descriptor of an ended process fails to read (also
  // when its pid has been reused), and is then opened afresh. Reads of a
  // kept descriptor hold the lock shared; closing one holds it exclusively.
  ssize_t readStat(int32_t pid, char* buf, size_t cap) {
    {
      // Readers share the lock, so concurrent listings can pread kept descriptors together; pread
      // at offset 0 needs no seek, so the readers never disturb each other's position.
      std::shared_lock lock(stat_fds_mu_);
      if (auto it = stat_fds_.find(pid); it != stat_fds_.end()) {
        ssize_t n = pread(it->second, buf, cap - 1, 0);
        if (n > 0) {
          buf[n] = 0;
          return n;
        }
      }
    }
    char rel[32];
    std::snprintf(rel, sizeof rel, "%d/stat", pid);
    int fd = openat(proc_fd_, rel, O_RDONLY | O_CLOEXEC);
    // The process is gone, so its kept descriptor, if any, is closed and dropped.
    if (fd < 0) {
      int err = errno;
      std::lock_guard lock(stat_fds_mu_);
      if (auto it = stat_fds_.find(pid); it != stat_fds_.end()) {
        close(it->second);
        stat_fds_.erase(it);
      }
      return -err;
    }
    ssize_t n = pread(fd, buf, cap - 1, 0);
    int err = errno;
    std::lock_guard lock(stat_fds_mu_);
    // Another thread may have kept a descriptor for this pid in the meantime; the new one replaces
    // it and the old one is closed.
    auto [it, added] = stat_fds_.try_emplace(pid, fd);
    if (!added) {
      close(it->second);
      it->second = fd;
    } else if (stat_fds_.size() > max_stat_fds_) {
      stat_fds_.erase(it);
      close(fd);
    }
    if (n < 0) return -err;
    buf[n] = 0;
    return n;
  }

  // `listed` is sorted by pid.
  void forgetEndedProcesses(const std::vector<Process>& listed) {
    // Does one binary search per kept descriptor over the sorted listing.
    std::lock_guard lock(stat_fds_mu_);
    for (auto it = stat_fds_.begin(); it != stat_fds_.end();) {
      auto found = std::lower_bound(listed.begin(), listed.end(), it->first,
                                    [](const Process& p, int32_t pid) { return p.pid < pid; });
      bool alive = found != listed.end() && found->pid == it->first;
      if (alive) {
        ++it;
      } else {
        close(it->second);
        it = stat_fds_.erase(it);
      }
    }
  }

  // The lock is released during getpwuid_r, so a slow account lookup does not block the others.
  // Two threads may then look up the same uid, and emplace keeps the first name stored.
  std::string userName(uint32_t uid) {
    {
      std::lock_guard lock(users_mu_);
      if (auto it = users_.find(uid); it != users_.end()) return it->second;
    }
    std::string name = std::to_string(uid);  // no account entry: the number itself
    passwd pw{}, *found = nullptr;
    std::vector<char> buf(16384);
    if (getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) == 0 && found) name = found->pw_name;
    std::lock_guard lock(users_mu_);
    users_.emplace(uid, name);
    return name;
  }

  std::string root_;
  StatvfsFn statvfs_;
  double ticks_;
  uint64_t page_size_;
  int proc_fd_ = -1;
  std::shared_mutex stat_fds_mu_;
  std::unordered_map<int32_t, int> stat_fds_;
  size_t max_stat_fds_ = 4096;
  // Mount points whose statvfs has not returned; shared with the helper
  // that is stuck in it, which may outlive this object.
  struct HungMounts {
    std::mutex mu;
    std::set<std::string> paths;
  };
  std::shared_ptr<HungMounts> hung_ = std::make_shared<HungMounts>();
  std::mutex users_mu_;
  std::map<uint32_t, std::string> users_;
};

}  // namespace

std::shared_ptr<Facility> NewLinuxFacility(const std::string& root, StatvfsFn statvfs_fn) {
  auto facility = std::make_shared<LinuxFacility>(root, statvfs_fn);
  facility->Init();
  return facility;
}

std::shared_ptr<Facility> Default() {
  // Created on the first call; the pointer is never deleted, so the shared facility outlives
  // static destruction at exit.
  static std::shared_ptr<Facility>* instance = new std::shared_ptr<Facility>(NewLinuxFacility("/"));
  return *instance;
}

}  // namespace sysstat
