/*
 * Converts a codec::Value of any kind into the typed result a settings read asks for: an unsigned
 * 32-bit number, a signed 64-bit number, a boolean, a text or a list of texts. Floats reach whole
 * numbers through WrapFloat, texts reach them through ParseNumberText, and floats become text
 * through FixedShortest. Every switch returns a value for every kind, and kinds that are not
 * handled give the zero result.
 */
#include "config/convert.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <string_view>

#include "config/yaml.h"

namespace config {

namespace {

using Kind = codec::Value::Kind;

// Exactly 2^64, which a double represents without rounding; it is the modulus used for wrapping.
constexpr double kTwoTo64 = 18446744073709551616.0;
constexpr uint64_t kMaxInt64 = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());

// The low 64 bits (two's complement) of the whole part of a float; 0 for NaN
// and the infinities. fmod is exact, so this is defined for every input.
uint64_t WrapFloat(double d) {
  if (!std::isfinite(d)) return 0;
  // fmod keeps the sign of its first operand. So -1.5 truncates to -1, fmod gives -1, and the
  // result is 0 - 1 = 2^64 - 1, which ToInt64 reads back as -1.
  const double r = std::fmod(std::trunc(d), kTwoTo64);
  if (r >= 0) return static_cast<uint64_t>(r);
  return 0 - static_cast<uint64_t>(-r);
}

// [+-]*digits.digits with at least one digit: its fraction is dropped.
bool IsPlainDecimal(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  size_t digits = 0;
  bool dot = false;
  for (; i < s.size(); ++i) {
    if (s[i] >= '0' && s[i] <= '9') ++digits;
    else if (s[i] == '.' && !dot) dot = true;
    else return false;
  }
  // A dot is required, so "12" goes to the literal parser untouched, and "." alone, having no
  // digits, is rejected.
  return dot && digits > 0;
}

bool ParseNumberText(std::string_view s, ParsedInteger& n) {
  if (s.empty()) return false;
  // "12.9" becomes "12"; "1e5" is not plain and stays whole.
  if (IsPlainDecimal(s)) s = s.substr(0, s.find('.'));
  while (!s.empty() && s.front() == '+') s.remove_prefix(1);
  return ParseIntegerLiteral(s, n);
}

double AsFloat(const codec::Value& v) {
  return v.kind() == Kind::kFloat32 ? static_cast<double>(v.AsFloat32()) : v.AsDouble();
}

// The shortest digits that read back (as the value's own width), written
// out in plain decimal: 1e300 is "1" and 300 zeros, not its exact expansion.
template <class T>
std::string FixedShortest(T d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "+Inf" : "-Inf";
  char buf[64];
  // to_chars with no precision gives the shortest digits that read back as T, so a float32 is
  // written with float digits rather than double ones.
  const auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  const std::string_view sci(buf, static_cast<size_t>(res.ptr - buf));
  const size_t e = sci.find('e');
  std::string_view mantissa = sci.substr(0, e);
  int exponent = 0;
  // The '+' after 'e' is skipped because from_chars does not accept a leading '+'.
  std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exponent);

  std::string out;
  if (mantissa.front() == '-') {
    out += '-';
    mantissa.remove_prefix(1);
  }
  std::string digits;
  for (char c : mantissa)
    if (c != '.') digits += c;
  // The decimal point goes after digit number exponent + 1.
  const int point = exponent + 1;
  // Examples: "1.5e-03" gives digits "15" with point -2, which becomes "0.0015". "1.2345e+02" has
  // point 3 and becomes "123.45". "1e+300" has point 301 and becomes "1" followed by 300 zeros.
  if (point <= 0) {
    out += "0." + std::string(static_cast<size_t>(-point), '0') + digits;
  } else if (static_cast<size_t>(point) >= digits.size()) {
    out += digits + std::string(static_cast<size_t>(point) - digits.size(), '0');
  } else {
    out += digits.substr(0, static_cast<size_t>(point)) + "." + digits.substr(static_cast<size_t>(point));
  }
  return out;
}

}  // namespace

uint32_t ToUint32(const codec::Value& v) {
  switch (v.kind()) {
    // Negative values give 0, and larger values keep their low 32 bits, so 4294967301 gives 5.
    case Kind::kInt: return v.AsInt() < 0 ? 0 : static_cast<uint32_t>(v.AsInt());
    case Kind::kUint: return static_cast<uint32_t>(v.AsUint());
    case Kind::kDouble:
    case Kind::kFloat32: {
      const double d = AsFloat(v);
      // Non-positive floats give 0 before any wrapping; 4294967301.7 truncates, wraps and gives 5.
      return d > 0 ? static_cast<uint32_t>(WrapFloat(d)) : 0;
    }
    case Kind::kBool: return v.AsBool() ? 1 : 0;
    case Kind::kString: {
      ParsedInteger n;
      if (!ParseNumberText(v.AsString(), n)) return 0;
      // Texts do not wrap: "4294967296" is out of range and gives 0.
      if (n.negative || n.magnitude > std::numeric_limits<uint32_t>::max()) return 0;
      return static_cast<uint32_t>(n.magnitude);
    }
    default: return 0;
  }
}

int64_t ToInt64(const codec::Value& v) {
  switch (v.kind()) {
    case Kind::kInt: return v.AsInt();
    case Kind::kUint: return static_cast<int64_t>(v.AsUint());
    case Kind::kDouble:
    case Kind::kFloat32: return static_cast<int64_t>(WrapFloat(AsFloat(v)));
    case Kind::kBool: return v.AsBool() ? 1 : 0;
    case Kind::kString: {
      ParsedInteger n;
      if (!ParseNumberText(v.AsString(), n)) return 0;
      // A magnitude of 2^63 is allowed only when negative: 0 - 2^63 in unsigned arithmetic is
      // still 2^63, which converts to the smallest int64.
      if (n.negative) return n.magnitude <= kMaxInt64 + 1 ? static_cast<int64_t>(0 - n.magnitude) : 0;
      return n.magnitude <= kMaxInt64 ? static_cast<int64_t>(n.magnitude) : 0;
    }
    default: return 0;
  }
}

bool ToBool(const codec::Value& v) {
  switch (v.kind()) {
    case Kind::kBool: return v.AsBool();
    case Kind::kInt: return v.AsInt() != 0;
    case Kind::kUint: return v.AsUint() != 0;
    case Kind::kDouble:
    case Kind::kFloat32: return AsFloat(v) != 0;
    case Kind::kString: {
      const std::string& s = v.AsString();
      // Only these six spellings are true; "yes", "on" and "1.0" give false.
      return s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True";
    }
    default: return false;
  }
}

std::string ToText(const codec::Value& v) {
  switch (v.kind()) {
    case Kind::kString: return v.AsString();
    case Kind::kInt: return std::to_string(v.AsInt());
    case Kind::kUint: return std::to_string(v.AsUint());
    case Kind::kDouble: return FixedShortest(v.AsDouble());
    case Kind::kFloat32: return FixedShortest(v.AsFloat32());
    case Kind::kBool: return v.AsBool() ? "true" : "false";
    default: return "";
  }
}

std::vector<std::string> ToTexts(const codec::Value& v) {
  std::vector<std::string> out;
  if (v.kind() == Kind::kArray) {
    for (const auto& item : v.AsArray()) out.push_back(ToText(item));
    return out;
  }
  if (v.kind() != Kind::kString) return out;
  const std::string& s = v.AsString();
  const auto n = static_cast<int32_t>(s.size());
  int32_t i = 0;
  int32_t word_start = -1;
  while (i < n) {
    const int32_t at = i;
    UChar32 c;
    U8_NEXT(s.data(), i, n, c);
    // A malformed byte makes U8_NEXT return a negative c, which is treated as part of a word
    // rather than as a separator.
    const bool space = c >= 0 && u_isUWhiteSpace(c);
    if (space && word_start >= 0) {
      out.emplace_back(s, static_cast<size_t>(word_start), static_cast<size_t>(at - word_start));
      word_start = -1;
    } else if (!space && word_start < 0) {
      word_start = at;
    }
  }
  // A word that runs to the end of the text has no space after it to close it, so it is added
  // here. "a  b\n" gives "a" and "b".
  if (word_start >= 0) out.emplace_back(s, static_cast<size_t>(word_start));
  return out;
}

}  // namespace config
