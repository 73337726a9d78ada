// The JSON reader and the strict record decoder on arbitrary bytes, as the
// rules file is read. Any input must end in a record or an error, never a
// crash, a hang or a sanitizer report; a rules record that was read must be
// written in the file's form and read back as the same record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "alert/rule.h"
#include "codec/json_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  auto parsed = codec::Parse(input, {.max_values = 100'000});
  if (!parsed) return 0;
  (void)codec::ToValue(*parsed);

  alert::RuleList list;
  (void)codec::Decode(*parsed, list, "AlertRule");

  alert::RuleNotifyType rules;
  if (!codec::Decode(*parsed, rules, "RuleNotifyType")) return 0;
  auto written = alert::EncodeRules(rules);
  if (!written) std::abort();  // JSON has no number that is not finite
  alert::RuleNotifyType again;
  if (!codec::DecodeText(*written, again, "RuleNotifyType")) std::abort();
  auto rewritten = alert::EncodeRules(again);
  if (!rewritten || *rewritten != *written) std::abort();
  return 0;
}
