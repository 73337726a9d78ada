// Every /proc parser on arbitrary text: whatever the kernel (or a fixture)
// hands over must give figures or a refusal, never a crash, a read past the
// text or a sanitizer report; and what they give must hold together.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <string_view>

#include "platform/sysstat/parse.h"

namespace {

void Check(bool holds) {
  if (!holds) __builtin_trap();
}

uint64_t Word(const uint8_t* data, size_t size, size_t index) {
  uint64_t v = 0;
  if (size >= (index + 1) * 8) std::memcpy(&v, data + index * 8, 8);
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  for (bool per_cpu : {false, true})
    for (const auto& t : sysstat::ParseProcStat(text, per_cpu, 100))
      Check(per_cpu ? t.cpu.starts_with("cpu") && t.cpu != "cpu" : t.cpu == "cpu-total");

  (void)sysstat::ParseMemInfo(text);

  for (const auto& p : sysstat::ParseMounts(text)) Check(!p.mountpoint.empty());

  static const std::set<std::string> disks = {"sda", "vda", "nvme0n1", "cciss/c0d0"};
  for (const auto& [name, io] : sysstat::ParseDiskStats(text, disks)) Check(disks.contains(name));

  Check(sysstat::ParseNetDev(text).name == "all");
  (void)sysstat::ParseUptime(text);
  (void)sysstat::ParseEffectiveUid(text);
  (void)sysstat::ParseStatm(text);

  sysstat::Process p;
  if (sysstat::ParseProcessStat(text, p)) {
    Check(p.state != 0);
    Check(text.find(p.comm) != std::string_view::npos);
  }

  // The volume figures from six counters taken from the input's first bytes.
  sysstat::Usage u = sysstat::UsageFromStatvfs(Word(data, size, 0), Word(data, size, 1),
                                               Word(data, size, 2), Word(data, size, 3),
                                               Word(data, size, 4), Word(data, size, 5));
  Check(u.inodes_used <= u.inodes_total);
  Check(u.used_percent >= 0 && u.used_percent <= 100);
  Check(u.inodes_used_percent >= 0 && u.inodes_used_percent <= 100);
  return 0;
}
