/*
 * Tests the six collectors built over a sysstat facility. Most tests use fake::Facility, whose
 * fields set each answer or failure; two build a FixtureTree laid out like /proc and read it
 * through sysstat::NewLinuxFacility. Collect gives a failed result, an empty optional when there
 * is nothing to report, or a list of metrics sharing one timestamp. The CPU-core, disk and network
 * collectors keep the previous sample and turn differences into shares or rates, and the tests
 * check that a failed read leaves that sample unchanged. The last tests run collections from
 * several threads at once.
 */
#include "collector/collector.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>

#include "fake_facility.h"
#include "platform/sysstat/fixture_tree.h"

namespace {

using namespace std::chrono_literals;
using fake::Json;

// Each test gets its own fake, so answers set in one never reach another.
std::shared_ptr<fake::Facility> NewFake() { return std::make_shared<fake::Facility>(); }

// Sets only user, system, idle and guest; every other counter keeps its default.
sysstat::CpuTimes Times(std::string cpu, double user, double system, double idle,
                        double guest = 0) {
  sysstat::CpuTimes t;
  t.cpu = std::move(cpu);
  t.user = user;
  t.system = system;
  t.idle = idle;
  t.guest = guest;
  return t;
}

std::vector<std::string> Names(const collector::MetricList& list) {
  std::vector<std::string> out;
  for (const auto& m : *list) out.push_back(m.Name);
  return out;
}

// The text null stands for a metric with no label set at all, as opposed to an empty one.
std::string LabelsJson(const metrics::Metric& m) {
  return m.Labels ? *m.Labels->MarshalJSON() : "null";
}

// Elapsed seconds from a to b as a double, used to turn counter differences into expected rates.
double Seconds(codec::Time a, codec::Time b) {
  return std::chrono::duration<double>(b - a).count();
}

// ---- CPU ----

TEST(CPUCollector, FourMetricsWithOneTimeStamp) {
  auto stats = NewFake();
  // The guest counter is inside user already and is left out of the sum.
  stats->total_times = std::vector{Times("cpu-total", 30, 10, 60, 25)};
  stats->cpu_percent = std::vector<double>{42.5};
  // total_cpu_percent is taken from cpu_percent. The user and sys shares are user or system over
  // user+system+idle: with 30, 10 and 60 they are 30 and 10 percent, and guest's 25 is not added
  // to the sum.
  collector::CPUCollector c(stats);
  EXPECT_EQ(c.Name(), "cpu_collector");
  auto before = metrics::Now();
  auto r = c.Collect();
  ASSERT_TRUE(r) << r.error().text;
  ASSERT_TRUE(r->has_value());
  auto& list = **r;
  // The order is fixed, cpu_temperature is the integer 0 here, and all four share one timestamp
  // taken after before.
  EXPECT_EQ(Names(*r), (std::vector<std::string>{"total_cpu_percent", "user_cpu_percent",
                                                 "sys_cpu_percent", "cpu_temperature"}));
  EXPECT_EQ(list[0].Value.AsDouble(), 42.5);
  EXPECT_DOUBLE_EQ(list[1].Value.AsDouble(), 30.0);
  EXPECT_DOUBLE_EQ(list[2].Value.AsDouble(), 10.0);
  EXPECT_EQ(list[3].Value.kind(), codec::Value::Kind::kInt);
  EXPECT_EQ(list[3].Value.AsInt(), 0);
  for (const auto& m : list) {
    EXPECT_EQ(m.Timestamp, list[0].Timestamp);
    EXPECT_GE(m.Timestamp, before);
    EXPECT_EQ(m.Labels, nullptr);
    EXPECT_FALSE(m.Values.has_value());
  }
}

// A failed times read is returned and logged once at error level, with the error as its only
// field. An empty list is not a failure: it gives no metrics and one info record. A failed percent
// read is returned without any log record.
TEST(CPUCollector, FailuresAndEmptyAnswers) {
  auto stats = NewFake();
  collector::CPUCollector c(stats);
  {
    fake::CaptureLogger log(logger::SystemLogger);
    stats->total_times =
        fake::Answer<std::vector<sysstat::CpuTimes>>::Fail("open /proc/stat: gone");
    auto r = c.Collect();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "open /proc/stat: gone");
    auto records = log.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, logger::Level::kError);
    EXPECT_EQ(records[0].msg, "获取CPU时间统计失败:");
    ASSERT_EQ(records[0].fields.size(), 1u);
    EXPECT_EQ(records[0].fields[0].key, "error");
    EXPECT_EQ(records[0].fields[0].text, "open /proc/stat: gone");
  }
  {
    fake::CaptureLogger log(logger::SystemLogger);
    stats->total_times = std::vector<sysstat::CpuTimes>{};
    auto r = c.Collect();
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->has_value());
    auto records = log.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, logger::Level::kInfo);
    EXPECT_EQ(records[0].msg, "没有获取到CPU时间统计信息:");
    EXPECT_TRUE(records[0].fields.empty());
  }
  {
    fake::CaptureLogger log(logger::SystemLogger);
    stats->total_times = std::vector{Times("cpu-total", 1, 1, 1)};
    stats->cpu_percent = fake::Answer<std::vector<double>>::Fail(
        "error getting times for cpu percent. lastTimes was nil");
    auto r = c.Collect();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "error getting times for cpu percent. lastTimes was nil");
    EXPECT_TRUE(log.records().empty());
  }
}

// The busy-percent baseline is read when the facility is made, at program
// start; making the collectors later does not read it again, so the first
// sample covers everything since start, not the busy moment just before.
TEST(CPUCollector, FirstSampleCoversTheTimeSinceTheFacilityWasMade) {
  FixtureTree tree;
  // Writes an aggregate cpu line with busy in the first counter and idle in the fourth, the rest
  // zero.
  auto stat = [&](int busy, int idle) {
    tree.Write("/proc/stat", "cpu  " + std::to_string(busy) + " 0 0 " + std::to_string(idle) +
                                 " 0 0 0 0 0 0\n");
  };
  stat(100, 900);
  // The facility reads its baseline here, at 100 busy and 900 idle.
  auto stats = sysstat::NewLinuxFacility(tree.root());
  stat(150, 950);  // a calm while after start
  auto all = collector::NewAll(stats);
  stat(350, 950);  // a busy moment just before the first run
  auto r = all[0]->Collect();
  ASSERT_TRUE(r) << r.error().text;
  // From start: 250 busy of 300 ticks; from the collectors' making it would be 100.
  EXPECT_NEAR((**r)[0].Value.AsDouble(), 250.0 / 300.0 * 100, 1e-9);
  stat(350, 1050);
  EXPECT_EQ((**all[0]->Collect())[0].Value.AsDouble(), 0.0);  // later ones: since the previous
}

// With user+system+idle at zero the shares are set to 0 instead of dividing zero by zero, and the
// list still encodes.
TEST(CPUCollector, ZeroCounterSumGivesZeroSharesNotNaN) {
  auto stats = NewFake();
  stats->total_times = std::vector{Times("cpu-total", 0, 0, 0)};
  collector::CPUCollector c(stats);
  auto r = c.Collect();
  ASSERT_TRUE(r);
  EXPECT_EQ((**r)[1].Value.AsDouble(), 0.0);
  EXPECT_EQ((**r)[2].Value.AsDouble(), 0.0);
  EXPECT_EQ(Json(metrics::ToValue(**r)).find('<'), std::string::npos);  // it encodes
}

// The first sample has nothing to compare with, so each core gets zeros. A core whose counters are
// all zero is left out but still uses up its position, so cpu3 keeps idx 3. The collector gives
// one metric with a null Value and one object per core in Values.
TEST(CPUCoreCollector, FirstSampleZeroThenShareSincePrevious) {
  auto stats = NewFake();
  auto c = collector::NewCPUCoreCollector(stats);
  EXPECT_EQ(c->Name(), "cpu_core_collector");
  // cpu2 has no counters at all and gets no entry, but keeps its position.
  stats->per_cpu_times = std::vector{Times("cpu0", 10, 10, 80), Times("cpu1", 50, 0, 50),
                                     Times("cpu2", 0, 0, 0), Times("cpu3", 5, 5, 90)};
  auto first = c->Collect();
  ASSERT_TRUE(first) << first.error().text;
  ASSERT_TRUE(first->has_value());
  ASSERT_EQ((*first)->size(), 1u);
  const auto& m = (**first)[0];
  EXPECT_EQ(m.Name, "cpu_core_usage_percent");
  EXPECT_EQ(LabelsJson(m), R"({"type":"physical"})");
  EXPECT_TRUE(m.Value.IsNull());
  EXPECT_EQ(
      Json(codec::Value(*m.Values)),
      R"([{"idx":0,"core_usage_percent":0,"user_percent":0,"system_percent":0,"idle":0,"iowait":0,"nice":0,"total":0},)"
      R"({"idx":1,"core_usage_percent":0,"user_percent":0,"system_percent":0,"idle":0,"iowait":0,"nice":0,"total":0},)"
      R"({"idx":3,"core_usage_percent":0,"user_percent":0,"system_percent":0,"idle":0,"iowait":0,"nice":0,"total":0}])");

  stats->per_cpu_times = std::vector{
      Times("cpu0", 40, 20, 140),  // +100, idle +60: 40 %
      Times("cpu1", 50, 0, 60),    // only idle grew: 0
      Times("cpu2", 10, 0, 10),    // counters now: compared with the stored zeros, 50 %
      Times("cpu3", 5, 5, 90),     // no growth: 0
  };
  auto second = c->Collect();
  ASSERT_TRUE(second);
  const auto& values = *(**second)[0].Values;
  ASSERT_EQ(values.size(), 4u);
  std::vector<double> usage;
  for (const auto& v : values) usage.push_back(v.Find("core_usage_percent")->AsDouble());
  EXPECT_DOUBLE_EQ(usage[0], 40.0);
  EXPECT_DOUBLE_EQ(usage[1], 0.0);
  EXPECT_DOUBLE_EQ(usage[2], 50.0);
  EXPECT_DOUBLE_EQ(usage[3], 0.0);
  // cpu2, left out of the first sample, now has an entry at idx 2.
  EXPECT_EQ(values[2].Find("idx")->AsInt(), 2);
}

// Usage is kept between 0 and 100. For cpu0 idle fell by 50 while the sum grew by 150, which would
// be 200 busy of 150, and it is clamped to 100. For cpu1 every counter fell, giving 0.
TEST(CPUCoreCollector, BackwardsCountersStayWithin0To100) {
  auto stats = NewFake();
  auto c = collector::NewCPUCoreCollector(stats);
  stats->per_cpu_times = std::vector{Times("cpu0", 100, 0, 100), Times("cpu1", 100, 0, 100)};
  ASSERT_TRUE(c->Collect());
  // cpu0: idle fell while the sum grew; cpu1: everything fell (CPU re-plugged).
  stats->per_cpu_times = std::vector{Times("cpu0", 300, 0, 50), Times("cpu1", 1, 0, 1)};
  auto r = c->Collect();
  ASSERT_TRUE(r);
  const auto& values = *(**r)[0].Values;
  EXPECT_DOUBLE_EQ(values[0].Find("core_usage_percent")->AsDouble(), 100.0);
  EXPECT_DOUBLE_EQ(values[1].Find("core_usage_percent")->AsDouble(), 0.0);
}

// A single all-zero core gives no metric at all, while an empty list of times is an error. After
// the failed read the next share is taken from the last good sample: 10/10 to 20/20 is 10 busy of
// 20, or 50 percent.
TEST(CPUCoreCollector, NoEntriesAndFailures) {
  auto stats = NewFake();
  auto c = collector::NewCPUCoreCollector(stats);
  stats->per_cpu_times = std::vector{Times("cpu0", 0, 0, 0)};
  auto none = c->Collect();
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());

  stats->per_cpu_times = std::vector<sysstat::CpuTimes>{};
  auto empty = c->Collect();
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().text, "no CPU times returned");

  // A failed read leaves the stored times as they were.
  stats->per_cpu_times = std::vector{Times("cpu0", 10, 0, 10)};
  ASSERT_TRUE(c->Collect());
  stats->per_cpu_times = fake::Answer<std::vector<sysstat::CpuTimes>>::Fail("boom");
  EXPECT_FALSE(c->Collect());
  stats->per_cpu_times = std::vector{Times("cpu0", 20, 0, 20)};
  auto r = c->Collect();
  ASSERT_TRUE(r);
  EXPECT_DOUBLE_EQ((*(**r)[0].Values)[0].Find("core_usage_percent")->AsDouble(), 50.0);
}

// ---- memory ----

TEST(MemoryCollector, FiveFiguresSharingOneEmptyLabelSet) {
  auto stats = NewFake();
  // The expectations below show the field order as total, available, used, free and usage percent.
  stats->memory = sysstat::VirtualMemory{16ull << 30, 6ull << 30, 10ull << 30, 1ull << 30, 62.5};
  collector::MemoryCollector c(stats);
  EXPECT_EQ(c.Name(), "memory_collector");
  auto before = metrics::Now();
  auto r = c.Collect();
  ASSERT_TRUE(r);
  auto& list = **r;
  EXPECT_EQ(Names(*r), (std::vector<std::string>{"memory_total", "memory_used", "memory_free",
                                                 "memory_usage", "memory_available"}));
  EXPECT_EQ(list[0].Value.AsUint(), 16ull << 30);
  EXPECT_EQ(list[1].Value.AsUint(), 10ull << 30);
  EXPECT_EQ(list[2].Value.AsUint(), 1ull << 30);
  EXPECT_EQ(list[3].Value.AsDouble(), 62.5);
  EXPECT_EQ(list[4].Value.AsUint(), 6ull << 30);
  // All five point to one shared label set and carry one timestamp; that label set is empty, not
  // absent.
  for (const auto& m : list) {
    EXPECT_EQ(m.Labels, list[0].Labels);
    EXPECT_EQ(m.Timestamp, list[0].Timestamp);
  }
  EXPECT_GE(list[0].Timestamp, before);
  EXPECT_EQ(LabelsJson(list[0]), "{}");

  stats->memory = fake::Answer<sysstat::VirtualMemory>::Fail("open /proc/meminfo: gone");
  auto failed = c.Collect();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text, "open /proc/meminfo: gone");
}

// ---- disk ----

sysstat::Usage SomeUsage(uint64_t total) {
  // The expected JSON below shows the second field as free and the third as used.
  return sysstat::Usage{total, total / 4, total / 2, 66.5, 100, 40, 60, 40.0};
}

// Partitions are filtered by exact, case-sensitive matches. The mounts at /dev and /run are
// dropped, but /dev/shm/data and /run/media are kept; the tmpfs type is dropped while TMPFS is
// kept. /mnt/dead has no usage entry and does not appear. Disk usage is one metric whose Value is
// an array with one object per kept volume, in partition order.
TEST(DiskCollector, PartitionFiltersAreExactAndCaseSensitive) {
  auto stats = NewFake();
  stats->partitions = std::vector<sysstat::Partition>{
      {"/dev/vda1", "/", "ext4"},
      {"devfs", "/dev", "devfs"},
      {"udev", "/dev", "ext4"},
      {"/dev/sdb1", "/dev/shm/data", "ext4"},
      {"tmpfs", "/tmp", "tmpfs"},
      {"tmpfs2", "/tmp2", "TMPFS"},
      {"none", "/x", ""},
      {"sysfs", "/sys", "sysfs"},
      {"proc", "/proc", "proc"},
      {"run", "/run", "xfs"},
      {"/dev/sdc1", "/run/media", "xfs"},
      {"/dev/sdd1", "/mnt/dead", "nfs"},
      {"//srv/share", "/mnt/my disk", "cifs"},
  };
  for (const char* mp : {"/", "/dev", "/dev/shm/data", "/tmp", "/tmp2", "/x", "/sys", "/proc",
                         "/run", "/run/media", "/mnt/my disk"})
    stats->usage[mp] = SomeUsage(4096);
  stats->disk_io = std::map<std::string, sysstat::DiskIOCounters>{};
  collector::DiskCollector c(stats);
  EXPECT_EQ(c.Name(), "disk_collector");
  auto r = c.Collect();
  ASSERT_TRUE(r) << r.error().text;
  ASSERT_EQ(Names(*r), std::vector<std::string>{"disk_usage"});
  const auto& m = (**r)[0];
  EXPECT_EQ(m.Labels, nullptr);
  EXPECT_FALSE(m.Values.has_value());
  std::vector<std::string> paths;
  for (const auto& v : m.Value.AsArray()) {
    auto labels = Json(*v.Find("labels"));
    paths.push_back(labels);
  }
  EXPECT_EQ(paths,
            (std::vector<std::string>{
                R"({"disk_device":"/dev/vda1","disk_path":"/","fs_type":"ext4"})",
                R"({"disk_device":"/dev/sdb1","disk_path":"/dev/shm/data","fs_type":"ext4"})",
                R"({"disk_device":"tmpfs2","disk_path":"/tmp2","fs_type":"TMPFS"})",
                R"({"disk_device":"/dev/sdc1","disk_path":"/run/media","fs_type":"xfs"})",
                R"({"disk_device":"//srv/share","disk_path":"/mnt/my disk","fs_type":"cifs"})",
            }));
  // Each volume's object holds the usage figures followed by its labels.
  EXPECT_EQ(
      Json(m.Value.AsArray()[0]),
      R"({"total":4096,"used":2048,"free":1024,"usedPercent":66.5,"inodesUsedPercent":40,)"
      R"("inodesTotal":100,"inodesUsed":40,"labels":{"disk_device":"/dev/vda1","disk_path":"/","fs_type":"ext4"}})");
}

// Even when no volume is kept, disk_usage is still reported, as an empty array.
TEST(DiskCollector, NoVolumeGivesEmptyList) {
  auto stats = NewFake();
  stats->partitions = std::vector<sysstat::Partition>{{"proc", "/proc", "proc"}};
  stats->disk_io = std::map<std::string, sysstat::DiskIOCounters>{};
  collector::DiskCollector c(stats);
  auto r = c.Collect();
  ASSERT_TRUE(r);
  EXPECT_EQ(Json((**r)[0].Value), "[]");
}

// The first sample only stores the disk counters and the instant the sample started. The second
// reports read and write rates summed over disks present in both samples, so the new sdb adds
// nothing. sda read 4096 and wrote 8192 bytes in between, so the write rate is twice the read
// rate.
TEST(DiskCollector, RatesFromTheSecondSampleOverDisksInBoth) {
  auto stats = NewFake();
  stats->partitions = std::vector<sysstat::Partition>{};
  stats->disk_io = std::map<std::string, sysstat::DiskIOCounters>{{"sda", {1000, 5000}}};
  auto c = collector::NewDiskCollector(stats);
  auto t0 = metrics::Now();
  auto first = c->Collect();
  ASSERT_TRUE(first);
  EXPECT_EQ(Names(*first), std::vector<std::string>{"disk_usage"});
  auto usage_time = (**first)[0].Timestamp;

  std::this_thread::sleep_for(50ms);
  // sdb appeared since: its since-boot counts are not this sample's traffic.
  stats->disk_io = std::map<std::string, sysstat::DiskIOCounters>{
      {"sda", {1000 + 4096, 5000 + 8192}}, {"sdb", {1ull << 40, 1ull << 40}}};
  auto second = c->Collect();
  ASSERT_TRUE(second);
  ASSERT_EQ(Names(*second),
            (std::vector<std::string>{"disk_usage", "disk_total_read_bytes_per_second",
                                      "disk_total_write_bytes_per_second"}));
  const auto& read = (**second)[1];
  const auto& write = (**second)[2];
  EXPECT_EQ(read.Timestamp, write.Timestamp);
  EXPECT_LE(read.Timestamp, (**second)[0].Timestamp);  // the start instant comes first
  EXPECT_EQ(LabelsJson(read), R"({"type":"total"})");
  // The two rates get separate label set objects even though both print as type total.
  EXPECT_NE(read.Labels, write.Labels);
  // The previous start instant lies between t0 and the first usage time stamp.
  EXPECT_LE(read.Value.AsDouble(), 4096 / Seconds(usage_time, read.Timestamp));
  EXPECT_GE(read.Value.AsDouble(), 4096 / Seconds(t0, read.Timestamp));
  EXPECT_NEAR(write.Value.AsDouble() / read.Value.AsDouble(), 2.0, 1e-9);

  // A counter that started again gives 0, not a wrapped difference.
  stats->disk_io = std::map<std::string, sysstat::DiskIOCounters>{
      {"sda", {10, 10}}, {"sdb", {(1ull << 40) + 512, 1ull << 40}}};
  auto third = c->Collect();
  ASSERT_TRUE(third);
  EXPECT_EQ((**third)[1].Value.AsDouble(), 0.0);
  EXPECT_EQ((**third)[2].Value.AsDouble(), 0.0);
}

// A volume whose usage read fails is skipped. A failed counter read or a failed partition list
// fails the whole Collect and stores nothing, so the next good sample is compared with the first
// one and has rate metrics.
TEST(DiskCollector, FailuresLeaveStateAlone) {
  auto stats = NewFake();
  stats->partitions = std::vector<sysstat::Partition>{{"/dev/vda", "/", "ext4"}};
  stats->usage["/"] = fake::Answer<sysstat::Usage>::Fail("statvfs /: timed out");
  stats->disk_io = std::map<std::string, sysstat::DiskIOCounters>{{"vda", {0, 0}}};
  auto c = collector::NewDiskCollector(stats);
  auto first = c->Collect();
  ASSERT_TRUE(first);
  EXPECT_EQ(Json((**first)[0].Value), "[]");  // the volume that did not answer is left out

  stats->disk_io =
      fake::Answer<std::map<std::string, sysstat::DiskIOCounters>>::Fail("no diskstats");
  auto failed = c->Collect();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text, "no diskstats");

  stats->partitions = fake::Answer<std::vector<sysstat::Partition>>::Fail("no mounts");
  EXPECT_FALSE(c->Collect());

  // The stored sample is still the first one, so rates follow.
  stats->partitions = std::vector<sysstat::Partition>{};
  stats->disk_io = std::map<std::string, sysstat::DiskIOCounters>{{"vda", {512, 0}}};
  auto later = c->Collect();
  ASSERT_TRUE(later);
  // disk_usage plus the two rates.
  EXPECT_EQ((*later)->size(), 3u);
}

// ---- network ----

sysstat::NetIOCounters Net(uint64_t sent, uint64_t recv, uint64_t psent, uint64_t precv) {
  // Counters for the interface all, in the order bytes sent, bytes received, packets sent and
  // packets received.
  return {"all", sent, recv, psent, precv};
}

// The first sample gives only the byte totals. Later samples give four per-second rates over the
// time between the two samples' timestamps, followed by the totals; 300 bytes sent over e seconds
// gives 300/e.
TEST(NetworkCollector, TotalsFirstThenRatesOverMeasuredTime) {
  auto stats = NewFake();
  stats->net_io = std::vector{Net(1000, 2000, 10, 20)};
  auto c = collector::NewNetworkCollector(stats);
  EXPECT_EQ(c->Name(), "network_collector");
  auto first = c->Collect();
  ASSERT_TRUE(first);
  EXPECT_EQ(Names(*first), (std::vector<std::string>{"network_bytes_sent", "network_bytes_rec"}));
  EXPECT_EQ((**first)[0].Value.AsUint(), 1000u);
  EXPECT_EQ((**first)[1].Value.AsUint(), 2000u);
  EXPECT_EQ(LabelsJson((**first)[0]), R"({"interface":"all"})");

  std::this_thread::sleep_for(20ms);
  stats->net_io = std::vector{Net(1000 + 300, 2000 + 600, 10 + 3, 20 + 9)};
  auto second = c->Collect();
  ASSERT_TRUE(second);
  ASSERT_EQ(Names(*second),
            (std::vector<std::string>{"network_bytes_sent_per_sec", "network_bytes_rec_per_sec",
                                      "network_packets_sent_per_sec", "network_packets_rec_per_sec",
                                      "network_bytes_sent", "network_bytes_rec"}));
  const auto& list = **second;
  double e = Seconds((**first)[0].Timestamp, list[0].Timestamp);
  EXPECT_DOUBLE_EQ(list[0].Value.AsDouble(), 300 / e);
  EXPECT_DOUBLE_EQ(list[1].Value.AsDouble(), 600 / e);
  EXPECT_DOUBLE_EQ(list[2].Value.AsDouble(), 3 / e);
  EXPECT_DOUBLE_EQ(list[3].Value.AsDouble(), 9 / e);
  EXPECT_EQ(list[4].Value.AsUint(), 1300u);
  for (const auto& m : list) {
    EXPECT_EQ(m.Labels, list[0].Labels);
    EXPECT_EQ(m.Timestamp, list[0].Timestamp);
  }

  // An interface that carried traffic went away: the sums fell.
  stats->net_io = std::vector{Net(100, 200, 1, 2)};
  auto third = c->Collect();
  ASSERT_TRUE(third);
  // Sums that fell give 0 rates rather than wrapped unsigned differences.
  for (int i = 0; i < 4; ++i) EXPECT_EQ((**third)[i].Value.AsDouble(), 0.0) << i;
}

// A failure and an empty list both fail Collect and store nothing, so the next good sample still
// has the two-metric first-sample shape.
TEST(NetworkCollector, FailuresLeaveStateAlone) {
  auto stats = NewFake();
  auto c = collector::NewNetworkCollector(stats);
  stats->net_io =
      fake::Answer<std::vector<sysstat::NetIOCounters>>::Fail("open /proc/net/dev: gone");
  auto failed = c->Collect();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text, "open /proc/net/dev: gone");
  stats->net_io = std::vector<sysstat::NetIOCounters>{};
  EXPECT_FALSE(c->Collect());
  // Still no stored sample: the next one has the first-sample shape.
  stats->net_io = std::vector{Net(1, 2, 3, 4)};
  auto r = c->Collect();
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)->size(), 2u);
}

// ---- processes ----

fake::Proc Proc(int32_t pid, double cpu, float mem) {
  // cpu and mem are the sort keys. Percent shows mem_again, which is mem plus 0.5, and Mem shows
  // memory's first field, pid times 4096; the times add up to a TimeTotal of 1.75.
  fake::Proc p;
  p.pid = pid;
  p.name = std::string("p") + std::to_string(pid);
  p.cpu = cpu;
  p.mem = mem;
  p.mem_again = mem + 0.5f;
  p.times = sysstat::ProcessTimes{1.5, 0.25};
  p.memory = sysstat::ProcessMemory{static_cast<uint64_t>(pid) * 4096, 1};
  return p;
}

// Pids in list order, taken from a process metric's Values.
std::vector<int64_t> Pids(const metrics::Metric& m) {
  std::vector<int64_t> out;
  for (const auto& v : *m.Values) out.push_back(v.Find("Pid")->AsInt());
  return out;
}

// The count includes all five processes, but the top lists leave out those whose reads fail. Pid 4
// has an empty name and pid 5 a failed cpu read, so neither appears in either list. Pid 3's failed
// status read does not drop it. process.CPU is sorted by cpu (50, 5, 1) and process.Mem by mem
// (30, 2, 1).
TEST(ProcessCollector, CountsEveryProcessListsOnlyReadableOnes) {
  auto stats = NewFake();
  stats->procs = {Proc(1, 5, 1), Proc(2, 50, 2), Proc(3, 1, 30), Proc(4, 9, 9), Proc(5, 7, 7)};
  stats->procs[2].status = fake::Answer<std::vector<std::string>>::Fail("ps failed");
  stats->procs[3].name = std::string("");                             // kernel thread-like
  stats->procs[4].cpu = fake::Answer<double>::Fail("stat vanished");  // ended meanwhile
  collector::ProcessCollector c(stats);
  EXPECT_EQ(c.Name(), "process_collector");
  auto r = c.Collect();
  ASSERT_TRUE(r) << r.error().text;
  ASSERT_EQ(Names(*r),
            (std::vector<std::string>{"process.total.count", "process.CPU", "process.Mem"}));
  const auto& list = **r;
  EXPECT_EQ(list[0].Value.kind(), codec::Value::Kind::kInt);
  EXPECT_EQ(list[0].Value.AsInt(), 5);
  EXPECT_FALSE(list[0].Values.has_value());
  // Every metric carries an empty label set, but CPU and Mem get separate objects.
  for (const auto& m : list) EXPECT_EQ(LabelsJson(m), "{}");
  EXPECT_NE(list[1].Labels, list[2].Labels);
  // The top lists hold their entries in Values and leave Value null.
  EXPECT_TRUE(list[1].Value.IsNull());

  EXPECT_EQ(Pids(list[1]), (std::vector<int64_t>{2, 1, 3}));
  EXPECT_EQ(
      Json((*list[1].Values)[0]),
      R"({"Pid":2,"Name":"p2","CPU":50,"TimeTotal":1.75,"Thread":1,"Status":["sleep"],"Username":"root"})");
  // Pid 3's failed status read leaves Status holding one empty string.
  EXPECT_EQ(Json((*list[1].Values)[2].Find("Status")->AsArray()), R"([""])");

  EXPECT_EQ(Pids(list[2]), (std::vector<int64_t>{3, 2, 1}));
  // "Percent" is the second read (a float32), "RSS" always 0.
  EXPECT_EQ(
      Json((*list[2].Values)[0]),
      R"({"Pid":3,"Name":"p3","Mem":12288,"RSS":0,"Percent":30.5,"Username":"root","Thread":1})");
}

// Twelve processes sorted in descending order by both keys. The top ten places are fixed first,
// and a process whose needed read fails loses its place without letting the eleventh in. The CPU
// list drops pid 4 (times) and pid 8 (user), leaving eight. The memory list drops pid 6 (memory)
// and pid 8.
TEST(ProcessCollector, SkippedPlacesCountTowardsTheTen) {
  auto stats = NewFake();
  for (int pid = 1; pid <= 12; ++pid) stats->procs.push_back(Proc(pid, 100 - pid, 100.0f - pid));
  // Fourth by CPU: its times cannot be read. Sixth by memory: no user.
  stats->procs[3].times = fake::Answer<sysstat::ProcessTimes>::Fail("gone");
  stats->procs[5].memory = fake::Answer<sysstat::ProcessMemory>::Fail("gone");
  stats->procs[7].user = fake::Answer<std::string>::Fail("gone");
  stats->procs[8].threads = fake::Answer<int32_t>::Fail("gone");
  stats->procs[8].mem_again = fake::Answer<float>::Fail("gone");
  collector::ProcessCollector c(stats);
  auto r = c.Collect();
  ASSERT_TRUE(r);
  const auto& list = **r;
  EXPECT_EQ(Pids(list[1]), (std::vector<int64_t>{1, 2, 3, 5, 6, 7, 9, 10}));
  EXPECT_EQ(Pids(list[2]), (std::vector<int64_t>{1, 2, 3, 4, 5, 7, 9, 10}));
  // Ignored failures give zeros.
  const auto& ninth = (*list[2].Values)[6];
  EXPECT_EQ(ninth.Find("Thread")->AsInt(), 0);
  EXPECT_EQ(ninth.Find("Percent")->AsFloat32(), 0.0f);
}

// With no processes the count is 0, and both top lists are present but empty, with a null value
// and an empty label set.
TEST(ProcessCollector, NoProcessesGiveEmptyLists) {
  auto stats = NewFake();
  collector::ProcessCollector c(stats);
  auto r = c.Collect();
  ASSERT_TRUE(r);
  EXPECT_NE(Json(metrics::ToValue((**r)[1])).find(R"("value":null,"values":[],"labels":{})"),
            std::string::npos);
  EXPECT_EQ((**r)[2].Values->size(), 0u);
  EXPECT_EQ((**r)[0].Value.AsInt(), 0);
}

// A failure to list processes fails Collect with that error.
TEST(ProcessCollector, ListFailureIsAnError) {
  auto stats = NewFake();
  stats->process_list = fake::Answer<bool>::Fail("open /proc: gone");
  collector::ProcessCollector c(stats);
  auto r = c.Collect();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "open /proc: gone");
}

// A failure thrown while reading a status is caught inside Collect. Collect then succeeds with no
// metrics and logs one error record whose panic field carries the message.
TEST(ProcessCollector, FailureInsideCollectIsRecovered) {
  auto stats = NewFake();
  stats->procs = {Proc(1, 5, 1), Proc(2, 50, 2)};
  stats->procs[1].throw_in_status = true;
  fake::CaptureLogger log(logger::SystemLogger);
  collector::ProcessCollector c(stats);
  auto r = c.Collect();
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->has_value());
  auto records = log.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, logger::Level::kError);
  EXPECT_EQ(records[0].msg, "ProcessCollector panic recovered");
  ASSERT_EQ(records[0].fields.size(), 1u);
  EXPECT_EQ(records[0].fields[0].key, "panic");
  EXPECT_EQ(Json(records[0].fields[0].value), R"("index out of range [3] with length 3")");
}

// Runs overlap after a suspend, so listings of /proc run at the same time.
// Each must read the whole directory on its own: with more processes than
// one directory read returns, listings that shared a read position would
// each see part of the list, or some pids twice.
TEST(ProcessCollector, OverlappingCollectionsEachListEveryProcessOnce) {
  FixtureTree tree;
  tree.Write("/proc/meminfo", "MemTotal: 1048576 kB\nMemFree: 1 kB\nMemAvailable: 2 kB\n");
  tree.Write("/proc/uptime", "110.00 400.00\n");
  constexpr int kProcesses = 3000;
  // Each stat line puts the pid in the utime field, so CPU time grows with the pid. Only the ten
  // highest pids get a status file.
  for (int pid = 1; pid <= kProcesses; ++pid)
    tree.Write("/proc/" + std::to_string(pid) + "/stat",
               std::to_string(pid) + " (p) S 1 1 1 0 -1 0 0 0 0 0 " + std::to_string(pid) +
                   " 0 0 0 20 0 1 0 0 0 " + std::to_string(pid % 97) + "\n");
  for (int pid = kProcesses - 9; pid <= kProcesses; ++pid)  // the ten busiest
    tree.Write("/proc/" + std::to_string(pid) + "/status", "Uid:\t0\t0\t0\t0\n");
  tree.MakeDir("/proc/self");
  auto stats = sysstat::NewLinuxFacility(tree.root());
  collector::ProcessCollector collector(stats);

  // Two threads list /proc directly and two run Collect, three times each, all over one shared
  // facility. Every listing must hold each pid exactly once, and every top list must hold ten
  // distinct pids.
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 3; ++i) {
        if (t % 2 == 0) {
          auto list = stats->Processes();
          ASSERT_TRUE(list) << list.error().text;
          std::set<int32_t> pids;
          for (const auto& p : *list) pids.insert(p.pid);
          EXPECT_EQ(list->size(), size_t{kProcesses});
          EXPECT_EQ(pids.size(), list->size()) << "a pid listed twice";
        } else {
          auto r = collector.Collect();
          ASSERT_TRUE(r && r->has_value());
          EXPECT_EQ((**r)[0].Value.AsInt(), kProcesses);
          const auto top = Pids((**r)[1]);
          EXPECT_EQ(top.size(), 10u);
          EXPECT_EQ(std::set<int64_t>(top.begin(), top.end()).size(), top.size());
        }
      }
    });
  for (auto& t : threads) t.join();
}

// NewAll gives the collectors in this fixed order; the CPU test above relies on index 0 being the
// CPU collector.
TEST(Collectors, SixInStartUpOrder) {
  std::vector<std::string> names;
  for (const auto& c : collector::NewAll(NewFake())) names.push_back(c->Name());
  EXPECT_EQ(names,
            (std::vector<std::string>{"cpu_collector", "cpu_core_collector", "memory_collector",
                                      "network_collector", "disk_collector", "process_collector"}));
}

// Overlapping runs: the stateful collectors compare and store under their
// locks (run under ThreadSanitizer).
TEST(Collectors, ConcurrentCollectIsSafe) {
  auto stats = NewFake();
  stats->per_cpu_times = std::vector{Times("cpu0", 10, 10, 80), Times("cpu1", 1, 1, 1)};
  stats->partitions = std::vector<sysstat::Partition>{};
  stats->disk_io = std::map<std::string, sysstat::DiskIOCounters>{{"sda", {1, 1}}};
  stats->net_io = std::vector{Net(1, 2, 3, 4)};
  stats->memory = sysstat::VirtualMemory{1, 1, 0, 0, 0};
  stats->total_times = std::vector{Times("cpu-total", 1, 1, 1)};
  for (int pid = 1; pid <= 20; ++pid) stats->procs.push_back(Proc(pid, pid, pid));
  auto all = collector::NewAll(stats);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i)
        for (auto& c : all) {
          auto r = c->Collect();
          EXPECT_TRUE(r);
          if (r && r->has_value()) {
            EXPECT_NE(Json(metrics::ToValue(**r)).front(), '<');
          }
        }
    });
  for (auto& t : threads) t.join();
}

}  // namespace
