// What the SMTP client reads from a server, as pure functions over the bytes
// received so far: replies (RFC 5321 4.2), the EHLO keywords and the
// base64 challenges of AUTH (RFC 4954).
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace net::smtp {

// No reply, however many lines, is longer than this.
constexpr std::size_t kMaxReply = 64 * 1024;

struct Reply {
  int code = 0;
  std::string text;  // the lines' texts joined by "\n"
  std::string ToString() const { return std::to_string(code) + " " + text; }
};

// One reply read from the start of `input`: "ddd-text" lines, then a last
// "ddd text" or "ddd" line, each ended by LF or CR LF, all with one code.
struct ParsedReply {
  std::optional<Reply> reply;  // set when a whole reply has arrived
  std::size_t consumed = 0;    // the bytes of `input` it took
  std::string error;           // set when `input` cannot begin a valid reply
};
// Neither reply nor error: more bytes are needed.
ParsedReply ParseReply(std::string_view input);

// The keywords (upper case) of an EHLO reply's text and their parameters;
// the first line, the server's greeting, is not one.
std::map<std::string, std::string> ParseExtensions(std::string_view ehlo_text);

// The text of an AUTH challenge (a 334 reply), base64-decoded; nothing when
// it is not base64.
std::optional<std::string> DecodeChallenge(std::string_view text);

}  // namespace net::smtp
