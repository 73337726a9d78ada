// Host facts for the page, gathered afresh on every request.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "codec/value.h"
#include "platform/sysstat/sysstat.h"
#include "utils/result.h"

namespace collector {

// The three public-address echo services, asked at the same time.
extern const std::vector<std::string> kPublicIPEndpoints;

struct SysInfo {
  std::string Hostname;
  std::string CPUModel;
  int32_t CPUCores = 0;
  std::string PublicIP;
  std::string LocalIP;
  double TotalMemoryGB = 0;

  // Host name, then CPU model and physical cores. A failed host-name read
  // sets nothing; a failed CPU read leaves the host name set.
  utils::Result<SysInfo*> GetCPUInfo(sysstat::Facility& stats);
  // The first valid answer of the endpoints (each a 2xx reply whose trimmed
  // body is an IP address), asked at once with 5 s each; fails with
  // "无法获取公网IP地址" when none gives one.
  utils::Result<std::string> GetPublicIP(const std::vector<std::string>& endpoints);
  // The first IPv4 address of an interface that is up and not loopback.
  utils::Result<std::array<uint8_t, 4>> GetLocalIPv4(sysstat::Facility& stats);
  // Physical memory in GiB.
  utils::Result<double> GetTotalMemory(sysstat::Facility& stats);
};

// Runs the four steps in order, logging each failure on the application
// log; never fails.
SysInfo GetSysInfo(const std::vector<std::string>& endpoints = kPublicIPEndpoints,
                   sysstat::Facility& stats = *sysstat::Default());

// The record as the page receives it: "hostname", "cpu_model", "cpu_cores",
// "public_ip", "local_ip", "total_memory_gb".
codec::Value ToValue(const SysInfo& info);

// The address the local step picks from a listing, if any.
std::optional<std::array<uint8_t, 4>> SelectLocalIPv4(
    const std::vector<sysstat::NetInterface>& interfaces);

}  // namespace collector
