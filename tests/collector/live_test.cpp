// The collectors on the machine itself, checked against what the kernel and
// the tools users trust report.
#include <dirent.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "collector/collector.h"
#include "collector/sysinfo.h"
#include "fake_facility.h"

namespace {

using namespace std::chrono_literals;

// Reads the number after "key:"; stoull skips the padding and stops at " kB", so "MemTotal:
// 16384000 kB" gives 16384000, and a missing key gives 0. The colon keeps "Active" from matching
// "Active(anon)".
uint64_t MemInfoKiB(const std::string& key) {
  std::ifstream in("/proc/meminfo");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key + ":", 0) == 0) return std::stoull(line.substr(key.size() + 1));
  return 0;
}

// Returns nullptr for an absent name; the tests dereference it directly, so a missing metric
// crashes the test instead of failing an expectation.
const metrics::Metric* Find(const collector::MetricList& list, const std::string& name) {
  for (const auto& m : *list)
    if (m.Name == name) return &m;
  return nullptr;
}

TEST(Live, MemoryMatchesMeminfo) {
  collector::MemoryCollector c;
  auto r = c.Collect();
  ASSERT_TRUE(r) << r.error().text;
  uint64_t total = Find(*r, "memory_total")->Value.AsUint();
  uint64_t used = Find(*r, "memory_used")->Value.AsUint();
  uint64_t available = Find(*r, "memory_available")->Value.AsUint();
  EXPECT_EQ(total, MemInfoKiB("MemTotal") * 1024);
  EXPECT_EQ(used, total - available);
  // Available moves while the machine runs; it must be the kernel's figure.
  double kernel_available = static_cast<double>(MemInfoKiB("MemAvailable") * 1024);
  // Allows 2% of total for memory that changes between the two reads, about 328 MiB on a 16 GiB
  // machine.
  EXPECT_NEAR(static_cast<double>(available), kernel_available, 0.02 * static_cast<double>(total));
}

TEST(Live, ProcessCountMatchesProc) {
  collector::ProcessCollector c;
  auto r = c.Collect();
  ASSERT_TRUE(r) << r.error().text;
  ASSERT_TRUE(r->has_value());
  int64_t count = Find(*r, "process.total.count")->Value.AsInt();
  int64_t listed = 0;
  DIR* dir = opendir("/proc");
  while (dirent* e = readdir(dir))
    if (e->d_name[0] >= '1' && e->d_name[0] <= '9') ++listed;
  closedir(dir);
  // Processes start and exit between the collector's scan and this one, hence the margin of 25.
  EXPECT_NEAR(static_cast<double>(count), static_cast<double>(listed), 25);  // others come and go
}

TEST(Live, BusyChildLeadsTheCpuList) {
  cpu_set_t allowed;
  ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
  // Picks the lowest CPU this process may run on; the child will be pinned to it.
  int cpu = 0;
  while (!CPU_ISSET(cpu, &allowed)) ++cpu;
  // Keep this thread off the child's CPU, which the child will hog.
  cpu_set_t others = allowed;
  CPU_CLR(cpu, &others);
  // With only one CPU allowed, the parent stays where it is and shares the CPU with the child.
  if (CPU_COUNT(&others) > 0) sched_setaffinity(0, sizeof others, &others);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Kills the child if the test process dies first, so an aborted run leaves no spinning child
    // behind.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    sched_setaffinity(0, sizeof one, &one);
    // Raising priority needs privilege; the result is ignored, so unprivileged runs keep normal
    // priority.
    setpriority(PRIO_PROCESS, 0, -20);  // as root: stay ahead of a busy machine's load
    // Volatile keeps the compiler from removing the endless loop, so the child really burns CPU.
    volatile unsigned long spin = 0;
    for (;;) spin = static_cast<unsigned long>(spin) + 1;
  }
  // Gives the child 800 ms of CPU before sampling; this is why TimeTotal is later expected above
  // 0.2 s.
  std::this_thread::sleep_for(800ms);

  auto stats = sysstat::Default();
  collector::ProcessCollector c(stats);
  auto r = c.Collect();
  utils::Result<double> child_cpu = utils::Unexpected("child not listed");
  if (auto list = stats->Processes())
    for (auto& p : *list)
      if (p.pid == child) child_cpu = stats->ProcessCpuPercent(p);
  // The child is killed and reaped before any ASSERT can return early, and the affinity is
  // restored, so a failure leaves neither a spinning child nor a narrowed CPU set.
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  sched_setaffinity(0, sizeof allowed, &allowed);
  ASSERT_TRUE(r) << r.error().text;
  const auto& top = *Find(*r, "process.CPU")->Values;
  ASSERT_FALSE(top.empty());
  const codec::Value* entry = nullptr;
  for (const auto& v : top)
    if (v.Find("Pid")->AsInt() == child) entry = &v;
  // Other busy processes (a parallel build) may tie with it; anything listed
  // ahead of it must be at least as busy.
  if (!entry) {
    ASSERT_TRUE(child_cpu);
    ASSERT_EQ(top.size(), 10u);
    EXPECT_GE(top.back().Find("CPU")->AsDouble(), *child_cpu) << fake::Json(codec::Value(top));
    GTEST_SKIP() << "ten processes were busier than the child: " << *child_cpu << "%";
  }
  EXPECT_GT(entry->Find("CPU")->AsDouble(), 50);
  for (const auto& v : top) {
    if (&v == entry) break;
    EXPECT_GE(v.Find("CPU")->AsDouble(), entry->Find("CPU")->AsDouble());
  }
  EXPECT_EQ(fake::Json(*entry->Find("Status")), R"(["running"])");
  EXPECT_EQ(entry->Find("Username")->AsString(), getpwuid(geteuid())->pw_name);
  EXPECT_GT(entry->Find("TimeTotal")->AsDouble(), 0.2);
}

TEST(Live, RootVolumeMatchesDf) {
  // -B1 makes df report bytes and tail drops the header line, leaving one row of three numbers for
  // the root filesystem.
  FILE* df = popen("df -B1 --output=size,used,avail / | tail -1", "r");
  ASSERT_NE(df, nullptr);
  unsigned long long size = 0, used = 0, avail = 0;
  ASSERT_EQ(fscanf(df, "%llu %llu %llu", &size, &used, &avail), 3);
  pclose(df);

  auto c = collector::NewDiskCollector();
  auto r = c->Collect();
  ASSERT_TRUE(r) << r.error().text;
  const codec::Value* root = nullptr;
  for (const auto& v : Find(*r, "disk_usage")->Value.AsArray())
    if (fake::Json(*v.Find("labels")).find(R"("disk_path":"/",)") != std::string::npos) root = &v;
  ASSERT_NE(root, nullptr) << fake::Json(Find(*r, "disk_usage")->Value);
  const double block = 4096;
  // Total should agree with df to within one 4096-byte block.
  EXPECT_NEAR(static_cast<double>(root->Find("total")->AsUint()), static_cast<double>(size), block);
  // Used and free move with every file written meanwhile; allow for that.
  const double drift = 64.0 * 1024 * 1024;
  EXPECT_NEAR(static_cast<double>(root->Find("used")->AsUint()), static_cast<double>(used), drift);
  EXPECT_NEAR(static_cast<double>(root->Find("free")->AsUint()), static_cast<double>(avail), drift);
}

// Runs every collector twice, 100 ms apart; each result must succeed, hold a value and marshal to
// JSON.
TEST(Live, EveryCollectorSamplesTwice) {
  auto all = collector::NewAll();
  for (int pass = 0; pass < 2; ++pass) {
    for (auto& c : all) {
      auto r = c->Collect();
      ASSERT_TRUE(r) << c->Name() << ": " << r.error().text;
      ASSERT_TRUE(r->has_value()) << c->Name();
      auto json = codec::Marshal(metrics::ToValue(**r));
      EXPECT_TRUE(json) << c->Name() << ": " << json.error().text;
    }
    std::this_thread::sleep_for(100ms);
  }
}

TEST(Live, SysInfoOfThisMachine) {
  // Called with empty options. TotalMemoryGB is compared against MemTotal divided by 1024², so
  // 16777216 KiB must give 16.0.
  auto info = collector::GetSysInfo({});
  char host[256] = {};
  gethostname(host, sizeof host);
  EXPECT_EQ(info.Hostname, host);
  EXPECT_FALSE(info.CPUModel.empty());
  EXPECT_GT(info.CPUCores, 0);
  EXPECT_NEAR(info.TotalMemoryGB, static_cast<double>(MemInfoKiB("MemTotal")) / (1024 * 1024),
              1e-9);
}

}  // namespace
