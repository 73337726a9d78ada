/*
 * Builds the default text form of run-time values. AppendV switches on a value's kind and appends
 * to one output string, recursing through AppendList for arrays and objects. Numbers go through
 * the shortest-digit helpers and moments through a local-zone time format. FormatV and FormatFloat
 * are the only functions outside the unnamed namespace.
 */
#include "utils/format.h"

#include <charconv>
#include <cmath>
#include <ctime>

namespace utils {
namespace {

// Shortest round-trip digits of `d`; plain when the decimal exponent lies in
// [-4, 5], otherwise the exponent form ("1e+06", "1.5e-07").
template <class F>
std::string FormatShortest(F d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "+Inf" : "-Inf";
  char buf[64];
  // Scientific form without a precision gives the fewest digits that read back as the same value:
  // 85.5 becomes "8.55e+01" and 1e6 becomes "1e+06".
  auto sci = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view text(buf, sci.ptr - buf);
  int exponent = 0;
  size_t e = text.find('e');
  // from_chars does not accept a leading '+', so it is stepped over. "8.55e+01" yields exponent 1,
  // which lies in range, so 85.5 is printed in fixed form.
  std::from_chars(text.data() + e + (text[e + 1] == '+' ? 2 : 1), text.data() + text.size(),
                  exponent);
  if (d == 0 || (exponent >= -4 && exponent <= 5)) {
    auto fixed = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
    return std::string(buf, fixed.ptr);
  }
  return std::string(text);
}

template <class I>
std::string FormatInteger(I i) {
  // 24 bytes hold any 64-bit integer: at most 20 digits, or a sign and 19 digits.
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, i);
  return std::string(buf, res.ptr);
}

// "2006-01-02 15:04:05.999999999 -0700 MST" in the local zone.
std::string FormatTime(codec::Time t) {
  // The zero moment prints as a fixed UTC text, whatever the local zone is.
  if (t == codec::kZeroTime) return "0001-01-01 00:00:00 +0000 UTC";
  using namespace std::chrono;
  // floor rounds toward minus infinity, so the nanosecond part stays non-negative for moments
  // before the epoch.
  auto secs = floor<seconds>(t);
  auto nanos = (t - secs).count();
  time_t tt = static_cast<time_t>(secs.time_since_epoch().count());
  struct tm tm {};
  localtime_r(&tt, &tm);
  char buf[64];
  std::string out(buf, strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm));
  if (nanos != 0) {
    // Nine digits are written, then trailing zeros are dropped, so 250000000 ns prints as ".25".
    snprintf(buf, sizeof buf, ".%09lld", static_cast<long long>(nanos));
    std::string frac(buf);
    while (frac.back() == '0') frac.pop_back();
    out += frac;
  }
  // The zone offset and name follow the fraction, as in "15:04:05.25 +0800 CST".
  out.append(buf, strftime(buf, sizeof buf, " %z %Z", &tm));
  return out;
}

void AppendV(std::string& out, const codec::Value& v);

template <class List, class Get>
void AppendList(std::string& out, const List& list, char open, char close, Get get) {
  out += open;
  bool first = true;
  for (const auto& item : list) {
    if (!first) out += ' ';
    first = false;
    AppendV(out, get(item));
  }
  out += close;
}

void AppendV(std::string& out, const codec::Value& v) {
  using Kind = codec::Value::Kind;
  switch (v.kind()) {
    case Kind::kNull: out += "<nil>"; break;
    case Kind::kBool: out += v.AsBool() ? "true" : "false"; break;
    case Kind::kInt: out += FormatInteger(v.AsInt()); break;
    case Kind::kUint: out += FormatInteger(v.AsUint()); break;
    case Kind::kDouble: out += FormatShortest(v.AsDouble()); break;
    case Kind::kFloat32: out += FormatShortest(v.AsFloat32()); break;
    case Kind::kString: out += v.AsString(); break;
    case Kind::kTime: out += FormatTime(v.AsTime()); break;
    case Kind::kArray:
      AppendList(out, v.AsArray(), '[', ']', [](const codec::Value& e) -> const codec::Value& { return e; });
      break;
    case Kind::kObject:
      // Records print only their member values, without keys, so a record with path "/" and used
      // 42.5 shows as "{/ 42.5}".
      AppendList(out, v.AsObject(), '{', '}',
                 [](const std::pair<std::string, codec::Value>& m) -> const codec::Value& { return m.second; });
      break;
    case Kind::kMarshaler: out += v.AsMarshaler().FormatV(); break;
  }
}

}  // namespace

std::string FormatV(const codec::Value& value) {
  std::string out;
  AppendV(out, value);
  return out;
}

std::string FormatFloat(double d) { return FormatShortest(d); }

}  // namespace utils
