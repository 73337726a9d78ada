// Whatever a server sends: read it as the client does, reply after reply,
// and read each reply's text as EHLO keywords and as an AUTH challenge.
// Every input must end in replies or an error, never a crash, a hang or a
// sanitizer report, and a reply never claims bytes it was not given.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/net/smtp_reply.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  while (!input.empty()) {
    net::smtp::ParsedReply parsed = net::smtp::ParseReply(input);
    if (!parsed.reply) break;  // more bytes needed, or malformed
    if (parsed.consumed == 0 || parsed.consumed > input.size() || !parsed.error.empty()) std::abort();
    if (parsed.reply->code < 0 || parsed.reply->code > 999 || parsed.reply->text.size() > input.size()) std::abort();
    (void)net::smtp::ParseExtensions(parsed.reply->text);
    if (auto challenge = net::smtp::DecodeChallenge(parsed.reply->text))
      if (challenge->size() > parsed.reply->text.size()) std::abort();
    input.remove_prefix(parsed.consumed);
  }
  return 0;
}
