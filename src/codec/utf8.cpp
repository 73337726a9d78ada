#include "codec/utf8.h"

#include <cstdint>

namespace codec {
namespace {

// The length of the well-formed sequence at `i`, or 0 when it is ill-formed;
// `bad` then holds the length of its maximal subpart (at least 1).
size_t SequenceAt(std::string_view s, size_t i, size_t& bad) {
  const auto b = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
  const uint8_t lead = b(i);
  bad = 1;
  if (lead < 0x80) return 1;
  size_t need;
  uint8_t lo = 0x80, hi = 0xBF;  // range of the second byte (Unicode table 3-7)
  if (lead >= 0xC2 && lead <= 0xDF) need = 1;
  else if (lead == 0xE0) need = 2, lo = 0xA0;
  else if (lead == 0xED) need = 2, hi = 0x9F;
  else if (lead >= 0xE1 && lead <= 0xEF) need = 2;
  else if (lead == 0xF0) need = 3, lo = 0x90;
  else if (lead == 0xF4) need = 3, hi = 0x8F;
  else if (lead >= 0xF1 && lead <= 0xF3) need = 3;
  else return 0;
  for (size_t k = 1; k <= need; ++k) {
    if (i + k >= s.size()) return 0;
    const uint8_t c = b(i + k);
    if (c < lo || c > hi) return 0;
    lo = 0x80, hi = 0xBF;
    bad = k + 1;
  }
  return need + 1;
}

}  // namespace

size_t ValidUtf8Prefix(std::string_view text) {
  size_t i = 0;
  size_t bad;
  while (i < text.size()) {
    const size_t n = SequenceAt(text, i, bad);
    if (n == 0) break;
    i += n;
  }
  return i;
}

std::string ToValidUtf8(std::string_view text) {
  size_t i = ValidUtf8Prefix(text);
  if (i == text.size()) return std::string(text);
  std::string out;
  out.reserve(text.size() + 16);
  out.append(text.substr(0, i));
  while (i < text.size()) {
    size_t bad;
    const size_t n = SequenceAt(text, i, bad);
    if (n != 0) {
      out.append(text.substr(i, n));
      i += n;
    } else {
      out += "\xEF\xBF\xBD";
      i += bad;
    }
  }
  return out;
}

}  // namespace codec
