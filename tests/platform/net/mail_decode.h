// Decoders for what the mail tests receive: quoted-printable bodies, RFC 2047
// encoded words and header blocks. Deliberately independent of the encoders
// under test.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace maildecode {

inline int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Quoted-printable with CR LF breaks back to text with LF breaks.
inline std::string QuotedPrintable(std::string_view in) {
  std::string out;
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '=' && i + 2 < in.size() && in[i + 1] == '\r' && in[i + 2] == '\n') {
      i += 2;  // soft break
    } else if (in[i] == '=' && i + 2 < in.size()) {
      out.push_back(static_cast<char>(Hex(in[i + 1]) * 16 + Hex(in[i + 2])));
      i += 2;
    } else if (in[i] == '\r' && i + 1 < in.size() && in[i + 1] == '\n') {
      out.push_back('\n');
      ++i;
    } else {
      out.push_back(in[i]);
    }
  }
  return out;
}

// A header value made of "=?charset?Q?...?=" words separated by folding.
inline std::string EncodedWords(std::string_view in) {
  std::string out;
  std::size_t pos = 0;
  while ((pos = in.find("=?", pos)) != std::string_view::npos) {
    std::size_t q = in.find("?Q?", pos);
    if (q == std::string_view::npos) q = in.find("?q?", pos);
    std::size_t end = in.find("?=", q + 3);
    std::string_view text = in.substr(q + 3, end - q - 3);
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '_') out.push_back(' ');
      else if (text[i] == '=') {
        out.push_back(static_cast<char>(Hex(text[i + 1]) * 16 + Hex(text[i + 2])));
        i += 2;
      } else out.push_back(text[i]);
    }
    pos = end + 2;
  }
  return out;
}

struct Parsed {
  std::map<std::string, std::string> headers;  // unfolded values
  std::string raw_head;
  std::string body;
};

// Splits a message at the empty line and unfolds its header lines.
inline Parsed Message(const std::string& msg) {
  Parsed p;
  auto split = msg.find("\r\n\r\n");
  p.raw_head = msg.substr(0, split + 2);
  p.body = msg.substr(split + 4);
  std::string name;
  std::size_t pos = 0;
  while (pos < p.raw_head.size()) {
    auto end = p.raw_head.find("\r\n", pos);
    std::string line = p.raw_head.substr(pos, end - pos);
    pos = end + 2;
    if (!line.empty() && line[0] == ' ') {
      p.headers[name] += line;
    } else {
      auto colon = line.find(':');
      name = line.substr(0, colon);
      p.headers[name] = line.substr(colon + 2);
    }
  }
  return p;
}

}  // namespace maildecode
