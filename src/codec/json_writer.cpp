/*
 * Writes Value trees as JSON text. Marshal runs a Writer that recurses over kinds, threading the
 * depth for indentation: floats pass through FormatFloat64 or FormatFloat32, which refuse NaN and
 * infinities, strings through AppendQuoted, times through FormatRFC3339, and Marshaler output is
 * checked with nlohmann's accept and re-laid out by AppendEmbedded. The first error stops writing,
 * and Marshal then returns it instead of partial text.
 */
#include "codec/json_writer.h"

#include <charconv>
#include <cmath>
#include <ctime>
#include <limits>

#include <nlohmann/json.hpp>

namespace codec {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Names the non-finite value in the error: NaN, else +Inf or -Inf by sign.
utils::Error Unsupported(double d) {
  const char* what = std::isnan(d) ? "NaN" : (d > 0 ? "+Inf" : "-Inf");
  return utils::Error(std::string("json: unsupported value: ") + what);
}

// Length of the valid UTF-8 sequence at the start of `s`, or 0 when the
// first byte does not begin one (overlong forms, surrogates and code points
// above U+10FFFF are invalid).
size_t ValidUtf8Length(std::string_view s) {
  // Expects s to be non-empty. lo and hi narrow the second byte: after E0 it must be A0 or more
  // (no overlong forms), after ED at most 9F (no surrogates), after F0 at least 90 and after F4 at
  // most 8F (nothing above U+10FFFF); C0, C1 and F5 up never lead.
  auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char b0 = byte(0);
  if (b0 < 0x80) return 1;
  size_t len;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (s.size() < len) return 0;
  if (byte(1) < lo || byte(1) > hi) return 0;
  for (size_t i = 2; i < len; ++i)
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  return len;
}

// Shortest round-trip digits of `d` in JSON's number form: plain for 0 and
// 1e-6 <= |x| < 1e21, else exponent form without a leading exponent zero.
// The plain form places the shortest digits and pads with zeros, so a large
// value reads 18446744073709552000, not its exact binary expansion.
template <class F>
std::string FormatJsonFloat(F d) {
  char buf[64];
  F abs = std::fabs(d);
  // Zero is never put in exponent form.
  bool exponent = abs != 0 && (abs < F(1e-6) || abs >= F(1e21));
  auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string sci(buf, res.ptr);
  size_t e = sci.find('e');
  int exp10 = 0;
  // The exponent is read from the shortest scientific text, skipping a leading + that from_chars
  // would not take; for 1234.5 the text is 1.2345e+03, so exp10 is 3.
  std::from_chars(sci.data() + e + (sci[e + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exp10);
  if (exponent) {
    // "1e-07" -> "1e-7"; positive exponents here always have two digits.
    size_t n = sci.size();
    if (n >= 4 && sci[n - 4] == 'e' && sci[n - 3] == '-' && sci[n - 2] == '0') sci.erase(n - 2, 1);
    return sci;
  }
  if (d == 0) return std::signbit(d) ? "-0" : "0";
  std::string out = d < 0 ? "-" : "";
  std::string digits;
  for (size_t i = d < 0 ? 1 : 0; i < e; ++i)
    if (sci[i] != '.') digits += sci[i];
  // Digits are placed around the point: 1234.5 has digits 12345 and point 4, giving 1234.5; 0.001
  // has digits 1 and point -2, giving 0.001; 1e20 has point 21, giving 1 and twenty zeros.
  int point = exp10 + 1;  // digits before the decimal point
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-point), '0');
    out += digits;
  } else if (static_cast<size_t>(point) >= digits.size()) {
    out += digits;
    out.append(static_cast<size_t>(point) - digits.size(), '0');
  } else {
    out += digits.substr(0, static_cast<size_t>(point));
    out += '.';
    out += digits.substr(static_cast<size_t>(point));
  }
  return out;
}

// Re-lays out the JSON text a Marshaler produced so that it fits the
// surrounding output: white space removed, or indented to `depth`.
void AppendEmbedded(std::string& out, std::string_view text, const WriteOptions& options,
                    int depth) {
  auto newline = [&](int level) {
    out += '\n';
    for (int i = 0; i < level; ++i) out += options.indent;
  };
  bool indent = !options.indent.empty();
  // Bytes outside string literals are re-emitted one by one: white space dropped, a newline and
  // indent after openers and commas, and ": " only when indenting.
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    switch (c) {
      case ' ': case '\t': case '\n': case '\r':
        break;
      case '"': {
        size_t end = i + 1;
        while (end < text.size() && text[end] != '"') end += text[end] == '\\' ? 2 : 1;
        std::string_view literal = text.substr(i, end + 1 - i);
        if (options.escape_html) {
          for (char ch : literal) {
            if (ch == '<') out += "\\u003c";
            else if (ch == '>') out += "\\u003e";
            else if (ch == '&') out += "\\u0026";
            else out += ch;
          }
        } else {
          out += literal;
        }
        i = end;
        break;
      }
      case '{': case '[': {
        out += c;
        size_t next = text.find_first_not_of(" \t\n\r", i + 1);
        // An empty container stays on one line, so "[ ]" becomes "[]", and the depth is not
        // raised.
        if (next != std::string_view::npos && (text[next] == '}' || text[next] == ']')) {
          out += text[next];
          i = next;
        } else {
          ++depth;
          if (indent) newline(depth);
        }
        break;
      }
      case '}': case ']':
        --depth;
        if (indent) newline(depth);
        out += c;
        break;
      case ',':
        out += c;
        if (indent) newline(depth);
        break;
      case ':':
        out += indent ? ": " : ":";
        break;
      default:
        out += c;
    }
  }
}

// out_ and options_ are references, so the Writer must not outlive the buffer and options Marshal
// gives it.
class Writer {
 public:
  Writer(std::string& out, const WriteOptions& options) : out_(out), options_(options) {}

  utils::Status Write(const Value& v, int depth) {
    switch (v.kind()) {
      case Value::Kind::kNull: out_ += "null"; break;
      case Value::Kind::kBool: out_ += v.AsBool() ? "true" : "false"; break;
      case Value::Kind::kInt: AppendInteger(v.AsInt()); break;
      case Value::Kind::kUint: AppendInteger(v.AsUint()); break;
      case Value::Kind::kDouble: {
        auto text = FormatFloat64(v.AsDouble());
        if (!text) return utils::Unexpected(text.error());
        out_ += *text;
        break;
      }
      case Value::Kind::kFloat32: {
        auto text = FormatFloat32(v.AsFloat32());
        if (!text) return utils::Unexpected(text.error());
        out_ += *text;
        break;
      }
      case Value::Kind::kString: AppendQuoted(out_, v.AsString(), options_.escape_html); break;
      case Value::Kind::kTime: AppendQuoted(out_, FormatRFC3339(v.AsTime())); break;
      case Value::Kind::kArray: return WriteArray(v.AsArray(), depth);
      case Value::Kind::kObject: return WriteObject(v.AsObject(), depth);
      case Value::Kind::kMarshaler: {
        auto text = v.AsMarshaler().MarshalJSON();
        if (!text) return utils::Unexpected(text.error());
        // The text is checked to be complete JSON before embedding, so AppendEmbedded meets
        // balanced brackets and closed strings.
        if (!nlohmann::json::accept(*text))
          return utils::Unexpected("json: error calling MarshalJSON: invalid JSON output");
        AppendEmbedded(out_, *text, options_, depth);
        break;
      }
    }
    return utils::Ok();
  }

 private:
  template <class I>
  void AppendInteger(I i) {
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, i);
    out_.append(buf, res.ptr);
  }

  // Does nothing without an indent, which gives compact output.
  void Newline(int depth) {
    if (options_.indent.empty()) return;
    out_ += '\n';
    for (int i = 0; i < depth; ++i) out_ += options_.indent;
  }

  // A comma goes before each element's newline, and the closer gets its own line only when there
  // are elements: with indent "  " at depth 0, [1,2] is written "[\n  1,\n  2\n]" and an empty
  // array stays "[]".
  utils::Status WriteArray(const Array& a, int depth) {
    out_ += '[';
    for (size_t i = 0; i < a.size(); ++i) {
      if (i) out_ += ',';
      Newline(depth + 1);
      if (auto st = Write(a[i], depth + 1); !st) return st;
    }
    if (!a.empty()) Newline(depth);
    out_ += ']';
    return utils::Ok();
  }

  // Members are written in the order held, keys quoted with the same HTML setting as string
  // values.
  utils::Status WriteObject(const Members& m, int depth) {
    out_ += '{';
    for (size_t i = 0; i < m.size(); ++i) {
      if (i) out_ += ',';
      Newline(depth + 1);
      AppendQuoted(out_, m[i].first, options_.escape_html);
      out_ += options_.indent.empty() ? ":" : ": ";
      if (auto st = Write(m[i].second, depth + 1); !st) return st;
    }
    if (!m.empty()) Newline(depth);
    out_ += '}';
    return utils::Ok();
  }

  std::string& out_;
  const WriteOptions& options_;
};

}  // namespace

utils::Result<std::string> Marshal(const Value& value, const WriteOptions& options) {
  std::string out;
  Writer writer(out, options);
  if (auto st = writer.Write(value, 0); !st) return utils::Unexpected(st.error());
  return out;
}

void AppendQuoted(std::string& out, std::string_view text, bool escape_html) {
  out += '"';
  size_t i = 0;
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      size_t len = ValidUtf8Length(text.substr(i));
      if (len == 0) {
        out += "\\ufffd";
        ++i;
      } else {
        out.append(text.substr(i, len));
        i += len;
      }
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '<': case '>': case '&':
        if (escape_html) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
        } else {
          out += static_cast<char>(c);
        }
        break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
  out += '"';
}

utils::Result<std::string> FormatFloat64(double d) {
  if (!std::isfinite(d)) return utils::Unexpected(Unsupported(d));
  return FormatJsonFloat(d);
}

utils::Result<std::string> FormatFloat32(float f) {
  if (!std::isfinite(f)) return utils::Unexpected(Unsupported(f));
  return FormatJsonFloat(f);
}

// Writes the instant in local time with its zone offset, via localtime_r and tm_gmtoff; the zero
// time is written as its fixed UTC text instead.
std::string FormatRFC3339(Time t) {
  if (t == kZeroTime) return "0001-01-01T00:00:00Z";
  using namespace std::chrono;
  // floor keeps nanos non-negative for instants before the epoch: -0.5 s becomes second -1 plus
  // 500000000 ns.
  auto secs = floor<seconds>(t);
  auto nanos = (t - secs).count();
  time_t tt = static_cast<time_t>(secs.time_since_epoch().count());
  struct tm tm {};
  localtime_r(&tt, &tm);
  char buf[64];
  size_t n = strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  std::string out(buf, n);
  // Trailing zeros are trimmed, so 500000000 ns gives ".5".
  if (nanos != 0) {
    char frac[16];
    snprintf(frac, sizeof frac, ".%09lld", static_cast<long long>(nanos));
    std::string f(frac);
    while (f.back() == '0') f.pop_back();
    out += f;
  }
  // A zero offset is written as Z; -18000 s gives -05:00, and seconds within the offset are
  // dropped.
  long offset = tm.tm_gmtoff;
  if (offset == 0) {
    out += 'Z';
  } else {
    char sign = offset < 0 ? '-' : '+';
    long abs = offset < 0 ? -offset : offset;
    char zone[48];
    snprintf(zone, sizeof zone, "%c%02ld:%02ld", sign, abs / 3600, abs / 60 % 60);
    out += zone;
  }
  return out;
}

}  // namespace codec
