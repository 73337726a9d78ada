/*
 * Tests the Linux sysstat facility against a FixtureTree that stands in for the machine's root.
 * Each test writes the /proc and /sys files it needs and checks the figures read back: CPU times
 * in seconds, busy percent since the previous call, memory, mounts, disk and network counters, the
 * host name, and per-process data. Processes are listed first and then each is queried again by
 * pid, so a pid that has gone makes those queries fail. Two tests read the real root.
 * BoundedCaller and an injected statvfs check that a hung call is cut off, that helper threads are
 * capped and reused, and that a mount still hanging is skipped until its call returns.
 */
#include "platform/sysstat/sysstat.h"

#include <gtest/gtest.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <future>
#include <mutex>
#include <thread>

#include "fixture_tree.h"
#include "platform/sysstat/bounded_call.h"

namespace {

using namespace std::chrono_literals;

// Clock ticks per second; /proc holds times in ticks, so expected seconds divide by this.
const double kTicks = static_cast<double>(sysconf(_SC_CLK_TCK));
// Process rss and vms are counted in pages of this size.
const uint64_t kPage = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));

// user nice system idle iowait irq softirq steal guest guest_nice, in ticks.
std::string StatText(const std::string& total, const std::vector<std::string>& cpus) {
  // The aggregate line has two spaces after "cpu", as the kernel writes it.
  std::string text = "cpu  " + total + "\n";
  for (size_t i = 0; i < cpus.size(); ++i) text += cpus[i] + "\n";
  // Appends the other kinds of lines /proc/stat carries, so the parser meets them after the cpu
  // rows.
  return text + "intr 1 2 3\nctxt 99\nbtime 1700000000\n";
}

TEST(SysstatCpu, TimesAreSecondsAndPerCpuKeepsKernelNames) {
  FixtureTree tree;
  // cpu1 is offline: the kernel leaves it out, the names keep their numbers.
  tree.Write("/proc/stat",
             StatText("400 10 200 1000 5 1 2 3 40 4",
                      {"cpu0 200 5 100 500 2 1 1 1 20 2", "cpu2 200 5 100 500 3 0 1 2 20 2"}));
  auto stats = sysstat::NewLinuxFacility(tree.root());

  auto total = stats->TotalCpuTimes();
  ASSERT_TRUE(total) << total.error().text;
  ASSERT_EQ(total->size(), 1u);
  const auto& t = total->front();
  EXPECT_EQ(t.cpu, "cpu-total");
  // 400 ticks comes back as 400 / kTicks seconds, for example 4.0 at 100 ticks per second.
  EXPECT_DOUBLE_EQ(t.user, 400 / kTicks);
  EXPECT_DOUBLE_EQ(t.nice, 10 / kTicks);
  EXPECT_DOUBLE_EQ(t.system, 200 / kTicks);
  EXPECT_DOUBLE_EQ(t.idle, 1000 / kTicks);
  EXPECT_DOUBLE_EQ(t.steal, 3 / kTicks);
  EXPECT_DOUBLE_EQ(t.guest, 40 / kTicks);
  EXPECT_DOUBLE_EQ(t.guest_nice, 4 / kTicks);

  auto per = stats->PerCpuTimes();
  ASSERT_TRUE(per);
  ASSERT_EQ(per->size(), 2u);
  EXPECT_EQ((*per)[0].cpu, "cpu0");
  EXPECT_EQ((*per)[1].cpu, "cpu2");
  // The fifth field of the cpu2 line is iowait: 3 ticks.
  EXPECT_DOUBLE_EQ((*per)[1].iowait, 3 / kTicks);
}

TEST(SysstatCpu, BusyPercentSincePreviousRequest) {
  FixtureTree tree;
  tree.Write("/proc/stat", StatText("100 0 100 800 0 0 0 0 0 0", {}));
  // The baseline is taken when the facility is built: 200 busy ticks out of a total of 1000.
  auto stats = sysstat::NewLinuxFacility(tree.root());

  // Guest time is already inside user: counting it again would make a
  // machine running a guest look busier than it is.
  tree.Write("/proc/stat", StatText("150 0 100 850 0 0 0 0 50 0", {}));
  // Now 250 busy out of 1100 with guest left out of the total, so 50 of the 100 new ticks were
  // busy: 50%. Counting guest again would give 100 of 150.
  auto p = stats->CpuPercent();
  ASSERT_TRUE(p) << p.error().text;
  ASSERT_EQ(p->size(), 1u);
  EXPECT_DOUBLE_EQ(p->front(), 50.0);

  // Nothing busy happened.
  tree.Write("/proc/stat", StatText("150 0 100 950 0 0 0 0 50 0", {}));
  // Only idle grew, by 100 ticks: busy delta 0 of 100, so 0%.
  EXPECT_DOUBLE_EQ(stats->CpuPercent()->front(), 0.0);

  // Busy grew while the total did not (idle went back): held at 100.
  tree.Write("/proc/stat", StatText("250 0 100 850 0 0 0 0 50 0", {}));
  // From a total of 1200, busy rose by 100 while the total stayed at 1200; that zero span is
  // reported as 100.
  EXPECT_DOUBLE_EQ(stats->CpuPercent()->front(), 100.0);
}

TEST(SysstatCpu, BusyPercentWithoutBaselineStartsOne) {
  FixtureTree tree;
  auto stats = sysstat::NewLinuxFacility(tree.root());  // no /proc/stat: no baseline
  auto failed = stats->CpuPercent();
  ASSERT_FALSE(failed);
  // The error names the file that could not be read.
  EXPECT_NE(failed.error().text.find("/proc/stat"), std::string::npos);

  tree.Write("/proc/stat", StatText("100 0 100 800 0 0 0 0 0 0", {}));
  auto first = stats->CpuPercent();
  // The first readable sample only becomes the baseline, so this call fails with the fixed message
  // below.
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().text, "error getting times for cpu percent. lastTimes was nil");
  tree.Write("/proc/stat", StatText("200 0 100 900 0 0 0 0 0 0", {}));
  auto second = stats->CpuPercent();
  ASSERT_TRUE(second);
  // Busy went from 200 to 300 and the total from 1000 to 1200: 100 of 200 ticks, so 50%.
  EXPECT_DOUBLE_EQ(second->front(), 50.0);
}

TEST(SysstatCpu, InfoHasModelAndPhysicalCores) {
  FixtureTree tree;
  std::string cpuinfo;
  for (int i = 0; i < 4; ++i)
    cpuinfo += "processor\t: " + std::to_string(i) + "\nmodel name\t: Test CPU @ 3.00GHz\n\n";
  tree.Write("/proc/cpuinfo", cpuinfo);
  // Two cores with two hardware threads each.
  for (int i = 0; i < 4; ++i) {
    std::string dir = "/sys/devices/system/cpu/cpu" + std::to_string(i) + "/topology/";
    tree.Write(dir + "physical_package_id", "0\n");
    tree.Write(dir + "core_id", std::to_string(i % 2) + "\n");
  }
  tree.MakeDir("/sys/devices/system/cpu/cpufreq");
  auto info = sysstat::NewLinuxFacility(tree.root())->CpuInfos();
  ASSERT_TRUE(info) << info.error().text;
  ASSERT_FALSE(info->empty());
  EXPECT_EQ(info->front().model_name, "Test CPU @ 3.00GHz");
  // Four hardware threads, all in package 0, with core ids 0 and 1: two distinct cores.
  EXPECT_EQ(info->front().cores, 2);
}

TEST(SysstatMemory, FiguresInBytes) {
  struct Case {
    const char* name;
    std::string meminfo;
    uint64_t available;
  };
  const Case cases[] = {
      {"MemAvailable",
       "MemTotal: 1000 kB\nMemFree: 100 kB\nMemAvailable: 600 kB\nInactive: 300 kB\n", 600 * 1024},
      {"older kernel: free plus inactive", "MemTotal: 1000 kB\nMemFree: 100 kB\nInactive: 300 kB\n",
       400 * 1024},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FixtureTree tree;
    tree.Write("/proc/meminfo", c.meminfo);
    auto m = sysstat::NewLinuxFacility(tree.root())->Memory();
    ASSERT_TRUE(m) << m.error().text;
    EXPECT_EQ(m->total, 1000u * 1024);
    EXPECT_EQ(m->free, 100u * 1024);
    EXPECT_EQ(m->available, c.available);
    EXPECT_EQ(m->used, m->total - c.available);
    // used is total minus available, for example 400 of 1000 kB, which is 40% in the first case.
    EXPECT_DOUBLE_EQ(m->used_percent, 100.0 * static_cast<double>(m->used) / (1000 * 1024));
  }
}

TEST(SysstatDisk, PartitionsUndoKernelEscapes) {
  FixtureTree tree;
  // Mount fields escape space, backslash and tab as \040, \134 and \011; the facility turns them
  // back into the characters.
  tree.Write("/proc/self/mounts",
             "/dev/vda / ext4 rw,relatime 0 0\n"
             "proc /proc proc rw 0 0\n"
             "//srv/share /mnt/my\\040disk cifs rw 0 0\n"
             "/dev/sdb1 /media/a\\134b\\011c vfat rw 0 0\n");
  auto parts = sysstat::NewLinuxFacility(tree.root())->Partitions();
  ASSERT_TRUE(parts) << parts.error().text;
  // Pseudo filesystems such as proc are listed as well.
  ASSERT_EQ(parts->size(), 4u);
  EXPECT_EQ((*parts)[0].device, "/dev/vda");
  EXPECT_EQ((*parts)[0].mountpoint, "/");
  EXPECT_EQ((*parts)[0].fstype, "ext4");
  EXPECT_EQ((*parts)[1].fstype, "proc");
  EXPECT_EQ((*parts)[2].mountpoint, "/mnt/my disk");
  EXPECT_EQ((*parts)[3].mountpoint, "/media/a\\b\tc");
}

TEST(SysstatDisk, IOCountersOfWholeDisksOnly) {
  FixtureTree tree;
  // Sector counts for reads and writes are multiplied by 512 to give bytes.
  tree.Write("/proc/diskstats",
             "   8       0 sda 100 0 2000 10 50 0 4000 20 0 30 30 0 0 0 0\n"
             "   8       1 sda1 90 0 1800 9 40 0 3000 10 0 20 20 0 0 0 0\n"
             " 104       0 cciss/c0d0 1 0 8 0 2 0 16 0 0 0 0\n"
             " 253       0 nvme0n1 5 0 18446744073709551615 0 1 0 1 0 0 0 0\n");
  tree.MakeDir("/sys/block/sda");
  // sysfs writes the '/' in a device name as '!', so cciss!c0d0 matches cciss/c0d0 in diskstats.
  tree.MakeDir("/sys/block/cciss!c0d0");
  tree.MakeDir("/sys/block/nvme0n1");
  tree.MakeDir("/sys/block/loop0");  // listed but idle: not in diskstats here
  auto io = sysstat::NewLinuxFacility(tree.root())->DiskIO();
  ASSERT_TRUE(io) << io.error().text;
  // Only devices present in both /sys/block and diskstats count: sda1 has no /sys/block entry, and
  // loop0 has no diskstats line.
  ASSERT_EQ(io->size(), 3u);
  EXPECT_EQ(io->at("sda").read_bytes, 2000u * 512);
  EXPECT_EQ(io->at("sda").write_bytes, 4000u * 512);
  EXPECT_EQ(io->at("cciss/c0d0").write_bytes, 16u * 512);
  EXPECT_FALSE(io->contains("sda1"));
}

TEST(SysstatNet, CountersSummedOverEveryInterface) {
  FixtureTree tree;
  // Two header lines precede the counters. eth0 has no space after its colon and a byte count
  // beyond 32 bits, and the last name holds a dot and a dash.
  tree.Write("/proc/net/dev",
             "Inter-|   Receive                                                |  Transmit\n"
             " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets "
             "errs drop fifo colls carrier compressed\n"
             "    lo:    3000      30    0    0    0     0          0         0     3000      30   "
             " 0    0    0     0       0          0\n"
             "  eth0:9000000000000 8842    0    0    0     0          0         0   274679    3324 "
             "   0    0    0     0       0          0\n"
             "veth-with.dots: 1 2 0 0 0 0 0 0 3 4 0 0 0 0 0 0\n");
  auto net = sysstat::NewLinuxFacility(tree.root())->NetIO();
  ASSERT_TRUE(net) << net.error().text;
  ASSERT_EQ(net->size(), 1u);
  const auto& all = net->front();
  EXPECT_EQ(all.name, "all");
  // Every interface is added into the one "all" entry, loopback included.
  EXPECT_EQ(all.bytes_recv, 3000u + 9000000000000u + 1);
  EXPECT_EQ(all.packets_recv, 30u + 8842 + 2);
  EXPECT_EQ(all.bytes_sent, 3000u + 274679 + 3);
  EXPECT_EQ(all.packets_sent, 30u + 3324 + 4);
}

TEST(SysstatHost, NameAndMissingFilesAreErrors) {
  FixtureTree tree;
  tree.Write("/proc/sys/kernel/hostname", "box-1\n");
  auto stats = sysstat::NewLinuxFacility(tree.root());
  auto host = stats->HostName();
  ASSERT_TRUE(host);
  // The trailing newline is dropped.
  EXPECT_EQ(*host, "box-1");
  // Files that are not there come back as errors naming the file.
  auto mem = stats->Memory();
  ASSERT_FALSE(mem);
  EXPECT_NE(mem.error().text.find("/proc/meminfo"), std::string::npos);
  EXPECT_FALSE(stats->NetIO());
  EXPECT_FALSE(stats->Partitions());
  EXPECT_FALSE(stats->Processes());
}

// pid 42: a name with spaces and parentheses; 7: a zombie; 1000: an unknown uid.
void WriteProcesses(const FixtureTree& tree) {
  // A MemTotal of 1048576 kB; the memory percent below divides by it in bytes.
  tree.Write("/proc/meminfo", "MemTotal: 1048576 kB\nMemFree: 1 kB\nMemAvailable: 2 kB\n");
  // 110 seconds of uptime; a process's lifetime is measured against this.
  tree.Write("/proc/uptime", "110.00 400.00\n");
  // Counting the pid as field 1, the written fields put utime and stime at 14 and 15, the thread
  // count at 20, the start time at 22 and rss at 24.
  auto stat = [&](int pid, const std::string& comm, char state, int utime, int stime, int threads,
                  int start, int rss) {
    tree.Write("/proc/" + std::to_string(pid) + "/stat",
               std::to_string(pid) + " (" + comm + ") " + state + " 1 1 1 0 -1 4194560 10 0 0 0 " +
                   std::to_string(utime) + " " + std::to_string(stime) + " 0 0 20 -5 " +
                   std::to_string(threads) + " 0 " + std::to_string(start) + " 123456 " +
                   std::to_string(rss) +
                   " 18446744073709551615 1 1 0 0 0 0 0 0 0 0 0 0 17 0 0 0\n");
  };
  // Pid 42 has 2 s of user time and 1 s of system time and started at 10 s, so it has lived 100 s
  // of the 110 s uptime: 3 s over 100 s is 3%.
  stat(42, "x) (y z", 'R', static_cast<int>(2 * kTicks), static_cast<int>(kTicks), 3,
       static_cast<int>(10 * kTicks), 256);
  // Started at 110 s, the current uptime, so its lifetime is zero.
  stat(7, "zombie", 'Z', 0, 0, 1, static_cast<int>(110 * kTicks), 0);
  stat(1000, "nobody-knows", 'D', 0, 0, 1, 0, 0);
  // The real uid is 1000 and the effective uid is 0.
  tree.Write("/proc/42/status", "Name:\tx) (y z\nUid:\t1000\t0\t0\t0\nGid:\t0\t0\t0\t0\n");
  tree.Write("/proc/1000/status", "Name:\tnobody-knows\nUid:\t0\t3999999\t0\t0\n");
  // 3000 pages of size and 256 resident.
  tree.Write("/proc/42/statm", "3000 256 100 1 0 50 0\n");
  // Entries under /proc that are not numbers must not be listed as processes.
  tree.MakeDir("/proc/self");
  tree.MakeDir("/proc/sys");
}

TEST(SysstatProcess, ListAndFirstPassFigures) {
  FixtureTree tree;
  WriteProcesses(tree);
  auto stats = sysstat::NewLinuxFacility(tree.root());
  auto list = stats->Processes();
  ASSERT_TRUE(list) << list.error().text;
  // The list comes back in numeric pid order; text order would put 1000 before 42.
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ((*list)[0].pid, 7);
  EXPECT_EQ((*list)[1].pid, 42);
  EXPECT_EQ((*list)[2].pid, 1000);

  auto& p = (*list)[1];
  // The name comes out whole, even though it holds ") (".
  EXPECT_EQ(*stats->ProcessName(p), "x) (y z");
  // Three CPU seconds over the 100 seconds since it started.
  EXPECT_NEAR(*stats->ProcessCpuPercent(p), 3.0, 1e-9);
  // 256 resident pages in bytes over MemTotal in bytes, as a percent.
  EXPECT_FLOAT_EQ(*stats->ProcessMemoryPercent(p),
                  static_cast<float>(100.0 * 256 * kPage / (1048576.0 * 1024)));
  EXPECT_EQ(*stats->ProcessNumThreads(p), 3);
  auto times = stats->ProcessCpuTimes(p);
  ASSERT_TRUE(times);
  EXPECT_DOUBLE_EQ(times->user, 2.0);
  EXPECT_DOUBLE_EQ(times->system, 1.0);
  EXPECT_EQ(*stats->ProcessStatus(p), std::vector<std::string>{"running"});
  EXPECT_EQ(*stats->ProcessUsername(p), "root");  // the effective uid, not the real one
  auto mem = stats->ProcessMemoryInfo(p);
  ASSERT_TRUE(mem);
  EXPECT_EQ(mem->rss, 256 * kPage);
  EXPECT_EQ(mem->vms, 3000 * kPage);

  // Started just now: no lifetime yet, so no percentage.
  EXPECT_EQ(*stats->ProcessCpuPercent((*list)[0]), 0.0);
  EXPECT_EQ(*stats->ProcessStatus((*list)[0]), std::vector<std::string>{"zombie"});
  EXPECT_EQ(*stats->ProcessStatus((*list)[2]), std::vector<std::string>{"blocked"});
  // A uid without an account entry shows as the number.
  EXPECT_EQ(*stats->ProcessUsername((*list)[2]), "3999999");
  EXPECT_FALSE(stats->ProcessMemoryInfo((*list)[2]));  // no statm
}

TEST(SysstatProcess, EndedProcessFailsEveryQuery) {
  FixtureTree tree;
  WriteProcesses(tree);
  auto stats = sysstat::NewLinuxFacility(tree.root());
  auto list = stats->Processes();
  ASSERT_TRUE(list);
  auto& p = (*list)[1];
  ASSERT_TRUE(stats->ProcessName(p));
  // Removed only after the first query succeeded.
  std::filesystem::remove_all(tree.root() + "/proc/42");
  // The second-pass queries read afresh and see that it is gone.
  EXPECT_FALSE(stats->ProcessStatus(p));
  EXPECT_FALSE(stats->ProcessNumThreads(p));
  EXPECT_FALSE(stats->ProcessCpuTimes(p));
  EXPECT_FALSE(stats->ProcessUsername(p));
  EXPECT_FALSE(stats->ProcessMemoryInfo(p));

  // A pid with no files at all.
  sysstat::Process missing;
  missing.pid = 4242;
  EXPECT_FALSE(stats->ProcessName(missing));
  EXPECT_FALSE(stats->ProcessCpuPercent(missing));
}

TEST(SysstatProcess, MalformedStatIsAnErrorNotACrash) {
  FixtureTree tree;
  WriteProcesses(tree);
  const std::string fields = " 1 1 1 0 -1 4194560 10 0 0 0 200 100 0 8 20 0 1 0 17 0 0";
  // Each text lacks something the parser needs or has a field of the wrong form, and each must
  // make ProcessName fail.
  const std::string bad[] = {"",
                             "42 no-parens S 1",
                             "42 (cut",
                             "42 (short) R 1 2 3",
                             "42 (x) RR 1 2 3",
                             "42 (x) 7" + fields,
                             "42 (x) (y z) " + std::string(1, '\0') + fields};
  auto stats = sysstat::NewLinuxFacility(tree.root());
  for (const std::string& text : bad) {
    SCOPED_TRACE(text);
    tree.Write("/proc/42/stat", text);
    sysstat::Process p;
    p.pid = 42;
    EXPECT_FALSE(stats->ProcessName(p));
  }
}

// The machine's own /proc: a process that ended (and was reaped) between the
// two passes fails the second-pass queries, and a pid is never mistaken for
// the process that had it before.
TEST(SysstatProcess, LiveProcessThatEndsDropsOut) {
  auto stats = sysstat::NewLinuxFacility("/");
  pid_t child = fork();
  ASSERT_GE(child, 0);
  // The child waits until it is killed.
  if (child == 0) {
    pause();
    _exit(0);
  }
  auto list = stats->Processes();
  ASSERT_TRUE(list) << list.error().text;
  sysstat::Process* p = nullptr;
  for (auto& q : *list)
    if (q.pid == child) p = &q;
  ASSERT_NE(p, nullptr);
  ASSERT_TRUE(stats->ProcessName(*p));
  auto status = stats->ProcessStatus(*p);  // "running" until it reaches pause()
  ASSERT_TRUE(status);
  EXPECT_NE(status->front(), "");
  kill(child, SIGKILL);
  // Reaped, so its /proc entry is gone before the queries below.
  waitpid(child, nullptr, 0);
  EXPECT_FALSE(stats->ProcessStatus(*p));
  EXPECT_FALSE(stats->ProcessCpuTimes(*p));
  EXPECT_FALSE(stats->ProcessNumThreads(*p));
  // A later listing no longer has it.
  auto again = stats->Processes();
  ASSERT_TRUE(again);
  for (auto& q : *again) EXPECT_NE(q.pid, child);
}

TEST(SysstatUsage, MountPointMatchesStatvfs) {
  auto stats = sysstat::NewLinuxFacility("/");
  auto u = stats->DiskUsage("/");
  ASSERT_TRUE(u) << u.error().text;
  EXPECT_GT(u->total, 0u);
  EXPECT_LE(u->used + u->free, u->total);
  EXPECT_GE(u->used_percent, 0);
  EXPECT_LE(u->used_percent, 100);
  // A path that does not exist is an error, not zeros.
  EXPECT_FALSE(stats->DiskUsage("/no/such/mount/point"));
}

TEST(BoundedCaller, HungCallIsCutOffAndHelpersAreReused) {
  // At most four helper threads.
  sysstat::BoundedCaller caller(4);
  std::promise<void> release;
  auto released = release.get_future().share();
  auto start = std::chrono::steady_clock::now();
  // Blocks its helper until the promise is set, well past the 200 ms limit.
  auto hung = caller.Run(200ms, [released] { released.wait(); });
  ASSERT_FALSE(hung);
  EXPECT_EQ(hung.error().text, "timed out");
  // The caller gave up only after the full 200 ms.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms);

  // Another call runs on another helper meanwhile.
  std::atomic<int> ran{0};
  // The hung call still holds one helper, so this call runs on a second helper.
  EXPECT_TRUE(caller.Run(5s, [&] { ++ran; }));
  release.set_value();
  // Twenty more calls with a cap of four all succeed, so helpers that finished are used again.
  for (int i = 0; i < 20; ++i) EXPECT_TRUE(caller.Run(5s, [&] { ++ran; }));
  EXPECT_EQ(ran.load(), 21);
}

TEST(BoundedCaller, HelperCountIsCapped) {
  sysstat::BoundedCaller caller(2);
  std::promise<void> release;
  auto released = release.get_future().share();
  // These two hung calls hold both helpers.
  EXPECT_FALSE(caller.Run(50ms, [released] { released.wait(); }));
  EXPECT_FALSE(caller.Run(50ms, [released] { released.wait(); }));
  // Refused at once with a "too many" error, even with a long limit, since no helper is free.
  auto third = caller.Run(5s, [] {});
  ASSERT_FALSE(third);
  EXPECT_NE(third.error().text.find("too many"), std::string::npos);
  release.set_value();
}

// A statvfs that never answers for ".../stale" until the test opens the gate,
// like a network mount whose server has gone.
std::mutex gate_mu;
std::condition_variable gate_cv;
bool gate_open = false;

// Blocks paths ending in "/stale" until gate_open is set under gate_mu; all other paths go
// straight to the real statvfs.
int GatedStatvfs(const char* path, struct statvfs* out) {
  if (std::string_view(path).ends_with("/stale")) {
    std::unique_lock lock(gate_mu);
    gate_cv.wait(lock, [] { return gate_open; });
  }
  return ::statvfs(path, out);
}

TEST(SysstatUsage, StaleMountIsLeftOutNotWaitedFor) {
  FixtureTree tree;
  for (const char* dir : {"/a", "/stale", "/b"}) tree.MakeDir(dir);
  // The facility calls the gated statvfs instead of the real one.
  auto stats = sysstat::NewLinuxFacility(tree.root(), GatedStatvfs);

  auto start = std::chrono::steady_clock::now();
  auto first = stats->DiskUsages({"/a", "/stale", "/b"});
  auto took = std::chrono::steady_clock::now() - start;
  // The calls go in order: /a answers, /stale hangs until it is cut off, and /b is not reached;
  // the batch takes between 1 s and 4 s.
  EXPECT_GE(took, 1s);
  EXPECT_LT(took, 4s);
  ASSERT_EQ(first.size(), 3u);
  EXPECT_TRUE(first[0]);
  ASSERT_FALSE(first[1]);
  EXPECT_NE(first[1].error().text.find("timed out"), std::string::npos);
  EXPECT_FALSE(first[2]);  // not reached in time

  // While it still hangs it is not asked again, so the rest answer at once.
  start = std::chrono::steady_clock::now();
  auto second = stats->DiskUsages({"/a", "/stale", "/b"});
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  EXPECT_TRUE(second[0]);
  ASSERT_FALSE(second[1]);
  EXPECT_NE(second[1].error().text.find("has not returned"), std::string::npos);
  EXPECT_TRUE(second[2]);

  {
    std::lock_guard lock(gate_mu);
    // Set under the mutex so the waiting statvfs sees it when woken.
    gate_open = true;
  }
  gate_cv.notify_all();
  // Once its call returns, the mount point is asked again.
  bool answered = false;
  // Polls for up to 200 × 10 ms, about 2 s, for the freed call to finish and the mount point to be
  // asked again.
  for (int i = 0; i < 200 && !answered; ++i) {
    answered = static_cast<bool>(stats->DiskUsage("/stale"));
    if (!answered) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(answered);
}

}  // namespace
