/*
 * Tests of the collector's system-information steps, run against a fake facility rather than the
 * real machine. V4 and V6 build interface addresses from text, and Dotted turns a selected IPv4
 * result back into text. The table test checks which address SelectLocalIPv4 picks across
 * interfaces. The other tests run GetCPUInfo, GetTotalMemory, GetLocalIPv4 and GetSysInfo against
 * scripted answers and failures. They check the returned result, the fields left on the SysInfo
 * record and, for GetSysInfo, the error records captured from the system logger.
 */
#include "collector/sysinfo.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include "fake_facility.h"

namespace {

using fake::Json;
using Iface = sysstat::NetInterface;

// Fills the first four bytes of the address buffer from dotted text. Passing `mask` false leaves
// has_mask unset, and the selection skips such an address. inet_pton's return is not checked, so
// the text must be a valid address.
Iface::Address V4(const char* text, bool mask = true) {
  Iface::Address a;
  a.family = AF_INET;
  a.has_mask = mask;
  inet_pton(AF_INET, text, a.bytes.data());
  return a;
}

// The IPv6 counterpart: it fills all sixteen bytes and always sets a mask.
Iface::Address V6(const char* text) {
  Iface::Address a;
  a.family = AF_INET6;
  a.has_mask = true;
  inet_pton(AF_INET6, text, a.bytes.data());
  return a;
}

// Gives the dotted form of the selected address, or "none" when nothing was selected, so table
// rows compare plain strings.
std::string Dotted(const std::optional<std::array<uint8_t, 4>>& a) {
  if (!a) return "none";
  char buf[INET_ADDRSTRLEN];
  inet_ntop(AF_INET, a->data(), buf, sizeof buf);
  return buf;
}

TEST(SelectLocalIPv4, FirstQualifyingAddressWins) {
  struct Case {
    const char* name;
    std::vector<Iface> interfaces;
    const char* want;
  };
  // Rows list interfaces in order. Going by the expectations, the winner is the first interface
  // that is up and not flagged loopback and that carries an IPv4 address with a mask outside
  // 127/8. A link-local address on an earlier interface still beats a private one on a later
  // interface.
  const Case cases[] = {
      {"only loopback is up", {{"lo", true, true, {V4("127.0.0.1"), V6("::1")}}}, "none"},
      {"interface down is passed over",
       {{"eth0", false, false, {V4("10.0.0.5")}}, {"eth1", true, false, {V4("10.0.0.6")}}},
       "10.0.0.6"},
      {"IPv6-only interface is passed over for the next",
       {{"wg0", true, false, {V6("fe80::1"), V6("2001:db8::1")}},
        {"eth0", true, false, {V4("192.168.1.4")}}},
       "192.168.1.4"},
      {"link-local on an earlier interface beats a private one later",
       {{"eth0", true, false, {V4("169.254.3.4")}}, {"eth1", true, false, {V4("192.168.1.4")}}},
       "169.254.3.4"},
      {"an IPv4-mapped IPv6 address counts as IPv4",
       {{"eth0", true, false, {V6("::ffff:10.1.2.3")}}},
       "10.1.2.3"},
      {"address without a mask and loopback range are skipped",
       {{"eth0", true, false, {V4("10.9.9.9", false), V4("127.0.0.2"), V4("172.16.0.1")}}},
       "172.16.0.1"},
      {"no interfaces", {}, "none"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Dotted(collector::SelectLocalIPv4(c.interfaces)), c.want);
  }
}

// Host name is asked first and CPU list second, and a failure stops before the next step. An empty
// CPU list succeeds with zero cores. With several entries, the first entry's model and core count
// are taken, and the success value points back at the record itself.
TEST(SysInfo, CpuStepFailuresLeaveWhatTheySay) {
  fake::Facility stats;
  stats.host_name = fake::Answer<std::string>::Fail("no host name");
  stats.cpu_infos = std::vector<sysstat::CpuInfo>{{"Model X", 8}};
  collector::SysInfo a;
  EXPECT_FALSE(a.GetCPUInfo(stats));
  EXPECT_EQ(a.Hostname, "");
  EXPECT_EQ(a.CPUModel, "");  // not asked once the host name failed
  EXPECT_EQ(a.CPUCores, 0);

  stats.host_name = std::string("box");
  stats.cpu_infos = fake::Answer<std::vector<sysstat::CpuInfo>>::Fail("no cpuinfo");
  collector::SysInfo b;
  EXPECT_FALSE(b.GetCPUInfo(stats));
  EXPECT_EQ(b.Hostname, "box");
  EXPECT_EQ(b.CPUModel, "");

  stats.cpu_infos = std::vector<sysstat::CpuInfo>{};
  collector::SysInfo c;
  EXPECT_TRUE(c.GetCPUInfo(stats));
  EXPECT_EQ(c.CPUCores, 0);

  stats.cpu_infos = std::vector<sysstat::CpuInfo>{{"Model X", 8}, {"Other", 2}};
  collector::SysInfo d;
  auto r = d.GetCPUInfo(stats);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, &d);
  EXPECT_EQ(d.CPUModel, "Model X");
  EXPECT_EQ(d.CPUCores, 8);
}

// Bytes are divided by 2^30 with no rounding. For example, 3<<29 = 1610612736 bytes gives 1.5, and
// one byte past 1 GiB gives 1 + 1/2^30 = 1.0000000009313226. Both are compared for exact equality.
TEST(SysInfo, TotalMemoryInGiB) {
  fake::Facility stats;
  for (auto [bytes, gib] : {std::pair{16ull << 30, 16.0}, std::pair{3ull << 29, 1.5},
                            std::pair{(1ull << 30) + 1, 1.0000000009313226}}) {
    stats.memory = sysstat::VirtualMemory{bytes, 0, 0, 0, 0};
    collector::SysInfo info;
    auto r = info.GetTotalMemory(stats);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, gib);
    EXPECT_EQ(info.TotalMemoryGB, gib);
  }
}

// The empty endpoint list makes the public step fail, and the loopback-only interface makes the
// local step fail. Memory is still filled, so one failing step does not stop the rest. Records
// come in step order, each at error level with a single "error" field.
TEST(SysInfo, EveryStepRunsAndLogsItsOwnFailure) {
  fake::Facility stats;
  stats.host_name = std::string("box");
  stats.cpu_infos = fake::Answer<std::vector<sysstat::CpuInfo>>::Fail("open /proc/cpuinfo: gone");
  stats.interfaces = std::vector<Iface>{{"lo", true, true, {V4("127.0.0.1")}}};
  stats.memory = sysstat::VirtualMemory{16ull << 30, 0, 0, 0, 0};
  fake::CaptureLogger log(logger::SystemLogger);
  auto info = collector::GetSysInfo({}, stats);  // no endpoint: the address step fails

  EXPECT_EQ(
      Json(collector::ToValue(info)),
      R"({"hostname":"box","cpu_model":"","cpu_cores":0,"public_ip":"","local_ip":"","total_memory_gb":16})");
  auto records = log.records();
  ASSERT_EQ(records.size(), 3u);
  const std::pair<const char*, const char*> want[] = {
      {"Failed to get system information", "open /proc/cpuinfo: gone"},
      {"GetPublicIP() error = %v", "无法获取公网IP地址"},
      {"GetLocalIPv4() error = %v", "未找到可用的本机 IPv4 地址"},
  };
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(records[i].level, logger::Level::kError);
    EXPECT_EQ(records[i].msg, want[i].first);
    ASSERT_EQ(records[i].fields.size(), 1u);
    EXPECT_EQ(records[i].fields[0].key, "error");
    EXPECT_EQ(records[i].fields[0].text, want[i].second);
  }

  // In this second round the interface listing and the memory read fail too, giving four records.
  // The third record now carries the listing's own error instead of the no-address message, and
  // memory stays at zero.
  stats.memory = fake::Answer<sysstat::VirtualMemory>::Fail("open /proc/meminfo: gone");
  stats.interfaces = fake::Answer<std::vector<Iface>>::Fail("getifaddrs: denied");
  fake::CaptureLogger log2(logger::SystemLogger);
  auto second = collector::GetSysInfo({}, stats);
  EXPECT_EQ(second.TotalMemoryGB, 0);
  auto r2 = log2.records();
  ASSERT_EQ(r2.size(), 4u);
  EXPECT_EQ(r2[2].fields[0].text, "getifaddrs: denied");
  EXPECT_EQ(r2[3].msg, "GetTotalMemory() error = %v");
  EXPECT_EQ(r2[3].fields[0].text, "open /proc/meminfo: gone");
}

// Index 2 of the returned bytes is the third octet, 20, so the bytes keep the order in which the
// address is written.
TEST(SysInfo, LocalAddressIsDottedDecimal) {
  fake::Facility stats;
  stats.interfaces = std::vector<Iface>{{"eth0", true, false, {V4("10.0.20.1")}}};
  collector::SysInfo info;
  auto r = info.GetLocalIPv4(stats);
  ASSERT_TRUE(r);
  EXPECT_EQ(info.LocalIP, "10.0.20.1");
  EXPECT_EQ((*r)[2], 20);
}

}  // namespace
