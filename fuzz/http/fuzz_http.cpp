// A webhook reply as it arrives: the first two bytes pick the status, the
// rest is the body, read whole or cut short; the same bytes also stand as a
// "webhook_url". Every input must end in a verdict, never a crash, a hang or
// a sanitizer report, and only a 2xx reply is ever read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "alert/webhook_parse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  (void)alert::checkWebhookURL(input);
  if (size < 2) return 0;
  // Mostly 2xx, so that the body is read; sometimes any status at all.
  const long status = data[0] & 1 ? 200 + data[1] % 100 : (static_cast<long>(data[0]) << 8 | data[1]) % 700;
  std::string_view body = input.substr(2);
  for (std::string_view body_error : {std::string_view(), std::string_view("cut short")}) {
    alert::WebhookVerdict verdict = alert::judgeWebhookReply(status, body, body_error);
    const bool ok_status = status >= 200 && status <= 299;
    if (!ok_status && (!verdict.returned || !verdict.warning.empty())) std::abort();
    if (ok_status && !body_error.empty() && (verdict.returned || verdict.warning != "failed to read response body"))
      std::abort();
  }
  return 0;
}
