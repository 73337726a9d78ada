/*
 * Turns raw server bytes into SMTP replies, EHLO text into a keyword map and base64 challenges
 * into bytes, for the client's Conn and its authentication.
 */
#include "platform/net/smtp_reply.h"

#include <openssl/evp.h>

#include <algorithm>

namespace net::smtp {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::string Malformed(std::string_view line) {
  return "malformed reply: " + std::string(line.substr(0, 80));
}

}  // namespace

// Reads one reply, possibly multi-line, from the start of input. It returns neither a reply nor an
// error while more bytes are needed. For example, "250-a\r\n250 b\r\n" gives code 250, text "a\nb"
// and consumed 14.
ParsedReply ParseReply(std::string_view input) {
  ParsedReply out;
  Reply reply;
  std::size_t pos = 0;
  for (bool first = true;; first = false) {
    const std::size_t nl = input.find('\n', pos);
    // A line ending at or past kMaxReply counts as unfinished. Only once input is longer than
    // kMaxReply is this an error; otherwise the caller reads more.
    if (nl == std::string_view::npos || nl >= kMaxReply) {
      if (input.size() > kMaxReply) out.error = "malformed reply: longer than " + std::to_string(kMaxReply) + " bytes";
      return out;
    }
    std::string_view line = input.substr(pos, nl - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const bool digits = line.size() >= 3 && std::all_of(line.begin(), line.begin() + 3, IsDigit);
    // Three digits followed by a space, a hyphen or nothing; "250" alone is a complete last line.
    if (!digits || (line.size() > 3 && line[3] != ' ' && line[3] != '-')) {
      out.error = Malformed(line);
      return out;
    }
    const int code = (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
    // Every line of one reply must carry the first line's code.
    if (!first && code != reply.code) {
      out.error = Malformed(line);
      return out;
    }
    reply.code = code;
    if (!first) reply.text += '\n';
    if (line.size() > 4) reply.text.append(line.substr(4));
    pos = nl + 1;
    if (line.size() == 3 || line[3] == ' ') {
      out.reply = std::move(reply);
      out.consumed = pos;
      return out;
    }
  }
}

// Skips the first line, the server's name, and maps each later line's first word, upper-cased, to
// the rest after its first space. For example, "host\nSIZE 1000\nSTARTTLS" gives SIZE mapped to
// "1000" and STARTTLS to "".
std::map<std::string, std::string> ParseExtensions(std::string_view ehlo_text) {
  std::map<std::string, std::string> out;
  std::size_t start = ehlo_text.find('\n');
  while (start != std::string_view::npos) {
    const std::size_t end = ehlo_text.find('\n', start + 1);
    std::string_view line = ehlo_text.substr(start + 1, end == std::string_view::npos ? end : end - start - 1);
    const std::size_t space = line.find(' ');
    std::string key(line.substr(0, space));
    std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::toupper(c); });
    out[key] = space == std::string_view::npos ? "" : std::string(line.substr(space + 1));
    start = end;
  }
  return out;
}

std::optional<std::string> DecodeChallenge(std::string_view text) {
  std::string clean;
  for (char c : text)
    if (c != ' ' && c != '\r' && c != '\n') clean.push_back(c);
  // Blanks and line breaks are dropped first; what remains must form whole 4-character groups.
  if (clean.size() % 4 != 0) return std::nullopt;
  std::string out(clean.size() / 4 * 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(clean.data()), static_cast<int>(clean.size()));
  if (n < 0) return std::nullopt;
  // EVP_DecodeBlock counts padding as output bytes, so one byte is cut per '='. For example,
  // "YQ==" decodes to 3 bytes and is resized to 1.
  std::size_t pad = 0;
  if (!clean.empty() && clean.back() == '=') ++pad;
  if (clean.size() > 1 && clean[clean.size() - 2] == '=') ++pad;
  out.resize(static_cast<std::size_t>(n) - pad);
  return out;
}

}  // namespace net::smtp
