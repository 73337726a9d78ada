/*
 * Fills a SysInfo record one step at a time: host name and first CPU entry from the sysstat
 * facility, a public address raced across several echo services, the first usable local IPv4
 * address, and total memory. Each step writes only its own fields and returns a Result, so
 * GetSysInfo can run all four in order, log what fails and still return the partly filled record.
 * The race starts one detached thread per endpoint. Those threads and the waiting caller share an
 * Outcomes object through shared_ptr, so a late thread still has somewhere to report after the
 * caller has returned.
 */
#include "collector/sysinfo.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "logger/logger.h"
#include "platform/net/http_client.h"

namespace collector {

using utils::Result;
using utils::Unexpected;

const std::vector<std::string> kPublicIPEndpoints = {
    "https://api.ipify.org",
    "https://icanhazip.com",
    "https://ident.me",
};

namespace {

constexpr std::chrono::seconds kPublicIPTimeout{5};
// An address is a few dozen bytes; anything much longer is not one.
constexpr size_t kMaxAnswer = 1024;

// Leading and trailing white space, Unicode spaces and line breaks included.
std::string_view TrimUnicodeSpace(std::string_view s) {
  static constexpr std::string_view kSpaces[] = {
      "\xc2\x85",     "\xc2\xa0",     "\xe1\x9a\x80", "\xe2\x80\x80", "\xe2\x80\x81",
      "\xe2\x80\x82", "\xe2\x80\x83", "\xe2\x80\x84", "\xe2\x80\x85", "\xe2\x80\x86",
      "\xe2\x80\x87", "\xe2\x80\x88", "\xe2\x80\x89", "\xe2\x80\x8a", "\xe2\x80\xa8",
      "\xe2\x80\xa9", "\xe2\x80\xaf", "\xe2\x81\x9f", "\xe3\x80\x80", " ",
      "\t",           "\n",           "\v",           "\f",           "\r",
  };
  // Passes repeat until one removes nothing, because stripping one sequence can expose another
  // that was checked earlier in the same pass. For " \r\nX", the first pass strips " " and then
  // "\r", leaving "\nX"; a second pass is needed to strip "\n".
  for (bool changed = true; changed;) {
    changed = false;
    for (auto sp : kSpaces) {
      if (s.starts_with(sp)) s.remove_prefix(sp.size()), changed = true;
      if (s.ends_with(sp)) s.remove_suffix(sp.size()), changed = true;
    }
  }
  return s;
}

bool IsIPAddress(const std::string& text) {
  // Sized for an IPv6 address so that either parse has room; only whether inet_pton returns 1
  // matters, and the bytes are discarded.
  unsigned char buf[sizeof(in6_addr)];
  return inet_pton(AF_INET, text.c_str(), buf) == 1 || inet_pton(AF_INET6, text.c_str(), buf) == 1;
}

// Where the racing requests leave their outcomes. Each queue has room for
// every endpoint, so a request never waits for the caller, who may be gone.
struct Outcomes {
  // Guards both queues and is the mutex that cv waits with.
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::string> answers;
  std::deque<utils::Error> failures;
};

// One request of the race (fetchPublicIP); delivers exactly one outcome.
void fetchPublicIP(const std::string& url, std::shared_ptr<Outcomes> outcomes) {
  // Folds every way a request can end into one Result, so the code below delivers exactly one
  // outcome whatever happened. The checks run in order: transport error, empty trimmed body,
  // non-2xx status, then text that is not an address.
  auto outcome = [&]() -> Result<std::string> {
    // Only https, on every hop: an address that travelled in the clear
    // could be anyone's.
    net::HttpRequest request;
    request.url = url;
    request.https_only = true;
    request.timeout = kPublicIPTimeout;
    request.max_body = kMaxAnswer;
    auto reply = net::Do(request);
    if (!reply) return Unexpected(reply.error());
    std::string text(TrimUnicodeSpace(reply->body));
    if (text.empty()) return Unexpected("empty response from " + url);
    // An error page must never become the "public address".
    if (reply->status < 200 || reply->status > 299)
      return Unexpected("status " + std::to_string(reply->status) + " from " + url);
    if (!IsIPAddress(text)) return Unexpected("not an IP address from " + url);
    return text;
  }();
  // The push and the notify happen under the lock, so the caller cannot check its predicate and go
  // to sleep between them and miss this outcome.
  std::lock_guard lock(outcomes->mu);
  if (outcome)
    outcomes->answers.push_back(std::move(*outcome));
  else
    outcomes->failures.push_back(std::move(outcome.error()));
  outcomes->cv.notify_all();
}

}  // namespace

Result<SysInfo*> SysInfo::GetCPUInfo(sysstat::Facility& stats) {
  auto host = stats.HostName();
  if (!host) return Unexpected(host.error());
  Hostname = *host;
  auto infos = stats.CpuInfos();
  if (!infos) return Unexpected(infos.error());
  // Only the first entry is read. An empty list leaves the model and core count unchanged and
  // still succeeds.
  if (!infos->empty()) {
    CPUModel = infos->front().model_name;
    CPUCores = infos->front().cores;
  }
  return this;
}

Result<std::string> SysInfo::GetPublicIP(const std::vector<std::string>& endpoints) {
  // Each thread holds its own copy of the pointer, so the queues outlive this method when slower
  // requests finish after it has returned.
  auto outcomes = std::make_shared<Outcomes>();
  for (const std::string& url : endpoints) {
    try {
      // Detached rather than joined, so the method can return on the first answer without waiting
      // for the slower requests.
      std::thread(fetchPublicIP, url, outcomes).detach();
    } catch (const std::system_error& e) {
      // A thread that cannot be started counts as a failed endpoint. This keeps the failure count
      // able to reach endpoints.size(), so the wait below ends.
      std::lock_guard lock(outcomes->mu);
      outcomes->failures.push_back(utils::Error(e.what()));
    }
  }
  std::unique_lock lock(outcomes->mu);
  // Consumes one outcome per wake-up until every endpoint has failed. With three endpoints where
  // two fail and one answers, at most two failures are counted before the answer returns. If all
  // three fail, the count reaches 3 and the loop falls through. An empty list never waits and
  // fails at once.
  for (size_t failed = 0; failed < endpoints.size();) {
    outcomes->cv.wait(lock,
                      [&] { return !outcomes->answers.empty() || !outcomes->failures.empty(); });
    // Answers are checked before failures, so a queued answer wins even over failures that arrived
    // earlier.
    if (!outcomes->answers.empty()) {
      PublicIP = outcomes->answers.front();
      return PublicIP;
    }
    outcomes->failures.pop_front();
    ++failed;
  }
  return Unexpected("无法获取公网IP地址");
}

std::optional<std::array<uint8_t, 4>> SelectLocalIPv4(
    const std::vector<sysstat::NetInterface>& interfaces) {
  // The first 12 bytes of an IPv4-mapped IPv6 address (::ffff:a.b.c.d); such an address yields its
  // last four bytes.
  static constexpr uint8_t kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  for (const auto& iface : interfaces) {
    // Interfaces and their addresses are tried in listing order, and the first address that passes
    // every check is returned.
    if (!iface.up || iface.loopback) continue;
    for (const auto& addr : iface.addresses) {
      if (!addr.has_mask) continue;
      std::array<uint8_t, 4> v4;
      if (addr.family == AF_INET) {
        std::copy_n(addr.bytes.begin(), 4, v4.begin());
      } else if (addr.family == AF_INET6 &&
                 std::equal(std::begin(kMappedPrefix), std::end(kMappedPrefix),
                            addr.bytes.begin())) {
        std::copy_n(addr.bytes.begin() + 12, 4, v4.begin());
      } else {
        continue;  // a plain IPv6 address, ::1 included
      }
      // The 127 range is rejected here as well, since an interface not marked loopback can still
      // carry 127.x, directly or as a mapped ::ffff:127.x.
      if (v4[0] == 127) continue;
      return v4;
    }
  }
  return std::nullopt;
}

Result<std::array<uint8_t, 4>> SysInfo::GetLocalIPv4(sysstat::Facility& stats) {
  auto interfaces = stats.NetInterfaces();
  if (!interfaces) return Unexpected(interfaces.error());
  auto chosen = SelectLocalIPv4(*interfaces);
  if (!chosen) return Unexpected("未找到可用的本机 IPv4 地址");
  // LocalIP is set only on success; a failure leaves the earlier value in place.
  const auto& a = *chosen;
  LocalIP = std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]) + "." +
            std::to_string(a[3]);
  return a;
}

Result<double> SysInfo::GetTotalMemory(sysstat::Facility& stats) {
  auto mem = stats.Memory();
  if (!mem) return Unexpected(mem.error());
  // There are 2^30 bytes in a GiB, so a total of 8589934592 bytes gives 8.0.
  TotalMemoryGB = static_cast<double>(mem->total) / 1073741824.0;
  return TotalMemoryGB;
}

SysInfo GetSysInfo(const std::vector<std::string>& endpoints, sysstat::Facility& stats) {
  SysInfo info;
  auto* log = logger::SystemLogger;
  // Every step runs even after an earlier one fails; a failed step leaves its fields as far as it
  // got.
  if (auto r = info.GetCPUInfo(stats); !r)
    log->Error("Failed to get system information", {logger::Err(r.error())});
  if (auto r = info.GetPublicIP(endpoints); !r)
    log->Error("GetPublicIP() error = %v", {logger::Err(r.error())});
  if (auto r = info.GetLocalIPv4(stats); !r)
    log->Error("GetLocalIPv4() error = %v", {logger::Err(r.error())});
  if (auto r = info.GetTotalMemory(stats); !r)
    log->Error("GetTotalMemory() error = %v", {logger::Err(r.error())});
  return info;
}

codec::Value ToValue(const SysInfo& info) {
  return codec::Members{
      {"hostname", info.Hostname},  {"cpu_model", info.CPUModel},
      {"cpu_cores", info.CPUCores}, {"public_ip", info.PublicIP},
      {"local_ip", info.LocalIP},   {"total_memory_gb", info.TotalMemoryGB},
  };
}

}  // namespace collector
