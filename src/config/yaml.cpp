#include "config/yaml.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <vector>

#include "codec/json_writer.h"

namespace config {

namespace {

// Aliases let a short file expand to an enormous tree; past this many values
// the file is refused instead of exhausting memory.
constexpr int kMaxValues = 100'000;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

void AppendUtf8(std::string& out, UChar32 c) {
  char buf[U8_MAX_LENGTH];
  int32_t len = 0;
  UBool error = false;
  U8_APPEND(buf, len, U8_MAX_LENGTH, c, error);
  if (!error) out.append(buf, static_cast<size_t>(len));
}

std::vector<UChar32> CodePoints(std::string_view s) {
  std::vector<UChar32> out;
  out.reserve(s.size());
  int32_t i = 0;
  const auto n = static_cast<int32_t>(s.size());
  while (i < n) {
    UChar32 c;
    U8_NEXT(s.data(), i, n, c);
    out.push_back(c < 0 ? 0xFFFD : c);
  }
  return out;
}

// ---- scalar resolution -----------------------------------------------------

bool IsOneOf(std::string_view s, std::initializer_list<std::string_view> words) {
  return std::find(words.begin(), words.end(), s) != words.end();
}

bool IsNullWord(std::string_view s) { return IsOneOf(s, {"", "~", "null", "Null", "NULL"}); }

// [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?
bool IsFloatSyntax(std::string_view s) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  size_t int_digits = 0;
  while (i < s.size() && IsDigit(s[i])) ++i, ++int_digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    size_t frac_digits = 0;
    while (i < s.size() && IsDigit(s[i])) ++i, ++frac_digits;
    if (int_digits == 0 && frac_digits == 0) return false;
  } else if (int_digits == 0) {
    return false;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t exp_digits = 0;
    while (i < s.size() && IsDigit(s[i])) ++i, ++exp_digits;
    if (exp_digits == 0) return false;
  }
  return i == s.size();
}

// ^[-+]?[0-9][0-9_]*(?::[0-5]?[0-9])+(?:\.[0-9_]*)?$ — the old sexagesimal
// numbers ("1:30"), which older readers take for numbers.
bool IsBase60Number(std::string_view s) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  if (i >= s.size() || !IsDigit(s[i])) return false;
  while (i < s.size() && (IsDigit(s[i]) || s[i] == '_')) ++i;
  int groups = 0;
  while (i < s.size() && s[i] == ':') {
    ++i;
    size_t start = i;
    while (i < s.size() && IsDigit(s[i]) && i - start < 2) ++i;
    size_t len = i - start;
    if (len == 0 || (len == 2 && s[start] > '5')) return false;
    ++groups;
  }
  if (groups == 0) return false;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && (IsDigit(s[i]) || s[i] == '_')) ++i;
  }
  return i == s.size();
}

bool IsOldBoolean(std::string_view s) {
  return IsOneOf(s, {"y", "Y", "yes", "Yes", "YES", "n", "N", "no", "No", "NO", "on", "On", "ON",
                     "off", "Off", "OFF"});
}

// ---- reading ---------------------------------------------------------------

struct Reader {
  int budget = kMaxValues;
  std::string error;

  bool Fail(const YAML::Mark& mark, const std::string& what) {
    if (error.empty()) error = "line " + std::to_string(mark.line + 1) + ": " + what;
    return false;
  }

  bool Convert(const YAML::Node& node, codec::Value& out) {
    if (--budget < 0) return Fail(node.Mark(), "the document expands to too many values");
    switch (node.Type()) {
      case YAML::NodeType::Undefined:
      case YAML::NodeType::Null:
        out = codec::Value();
        return true;
      case YAML::NodeType::Scalar:
        out = IsTextScalar(node) ? codec::Value(node.Scalar()) : ResolvePlainScalar(node.Scalar());
        return true;
      case YAML::NodeType::Sequence: {
        codec::Array items;
        items.reserve(node.size());
        for (const auto& item : node) {
          codec::Value v;
          if (!Convert(item, v)) return false;
          items.push_back(std::move(v));
        }
        out = codec::Value(std::move(items));
        return true;
      }
      case YAML::NodeType::Map: {
        std::map<std::string, codec::Value> members;
        std::map<std::string, bool> seen;
        for (const auto& entry : node) {
          const YAML::Node& key = entry.first;
          if (!key.IsScalar() && !key.IsNull())
            return Fail(key.Mark(), "a mapping key must be a single value");
          std::string raw = key.IsNull() ? std::string() : key.Scalar();
          if (!seen.emplace(raw, true).second)
            return Fail(key.Mark(), "mapping key \"" + raw + "\" already defined");
          codec::Value v;
          if (!Convert(entry.second, v)) return false;
          // Keys that differ only in case collapse into one; the later wins.
          members[LowerKey(raw)] = std::move(v);
        }
        out = codec::Value::Map(members);
        return true;
      }
    }
    return Fail(node.Mark(), "unknown node");
  }

  static bool IsTextScalar(const YAML::Node& node) {
    const std::string& tag = node.Tag();
    // "!" marks a quoted scalar (and block scalars), "?" a plain one.
    return tag == "!" || tag == "tag:yaml.org,2002:str";
  }
};

// ---- writing ---------------------------------------------------------------

enum class TextStyle { kPlain, kSingle, kDouble, kLiteral };

bool IsIndicatorStart(char c) {
  switch (c) {
    case '#': case ',': case '&': case '*': case '!': case '|': case '>': case '%':
    case '[': case ']': case '{': case '}': case '\'': case '"': case '`': case '@':
      return true;
    default:
      return false;
  }
}

// Characters that neither the plain nor the single-quoted form can carry:
// control characters (tab and line feed included), the other line breaks,
// the byte-order mark and malformed UTF-8.
bool HasSpecialCharacters(std::string_view s, bool allow_line_feed) {
  int32_t i = 0;
  const auto n = static_cast<int32_t>(s.size());
  while (i < n) {
    UChar32 c;
    U8_NEXT(s.data(), i, n, c);
    if (c < 0) return true;
    if (c == '\n' && allow_line_feed) continue;
    if (c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F) || c == 0x2028 || c == 0x2029 ||
        c == 0xFEFF)
      return true;
  }
  return false;
}

bool ReadsAsOtherThanText(std::string_view s) {
  if (s.empty()) return true;
  if (ResolvePlainScalar(s).kind() != codec::Value::Kind::kString) return true;
  return IsBase60Number(s) || IsOldBoolean(s);
}

bool PlainCannotCarry(std::string_view s) {
  if (s.front() == ' ' || s.back() == ' ') return true;
  if (IsIndicatorStart(s.front())) return true;
  if (s.front() == '-' || s.front() == '?' || s.front() == ':') {
    if (s.size() == 1 || s[1] == ' ') return true;
  }
  if (s.starts_with("---") || s.starts_with("...")) return true;  // document markers
  if (s.find(": ") != std::string_view::npos || s.find(" #") != std::string_view::npos) return true;
  return s.back() == ':';
}

// A literal block needs no escapes: printable text with line feeds whose
// first line does not begin with a blank or a break (which would need an
// indentation indicator).
bool LiteralCanCarry(std::string_view s) {
  return !HasSpecialCharacters(s, /*allow_line_feed=*/true) && s.front() != ' ' && s.front() != '\n';
}

TextStyle ChooseStyle(std::string_view s, bool is_key) {
  if (ReadsAsOtherThanText(s)) return TextStyle::kDouble;
  if (s.find('\n') != std::string_view::npos)
    return !is_key && LiteralCanCarry(s) ? TextStyle::kLiteral : TextStyle::kDouble;
  if (HasSpecialCharacters(s, false)) return TextStyle::kDouble;
  if (PlainCannotCarry(s)) return TextStyle::kSingle;
  return TextStyle::kPlain;
}

void AppendDoubleQuoted(std::string& out, std::string_view s) {
  static const char* kHex = "0123456789ABCDEF";
  out += '"';
  int32_t i = 0;
  const auto n = static_cast<int32_t>(s.size());
  while (i < n) {
    UChar32 c;
    U8_NEXT(s.data(), i, n, c);
    if (c < 0) c = 0xFFFD;
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case 0: out += "\\0"; continue;
      case '\a': out += "\\a"; continue;
      case '\b': out += "\\b"; continue;
      case '\t': out += "\\t"; continue;
      case '\n': out += "\\n"; continue;
      case '\v': out += "\\v"; continue;
      case '\f': out += "\\f"; continue;
      case '\r': out += "\\r"; continue;
      case 0x1B: out += "\\e"; continue;
      case 0x85: out += "\\N"; continue;
      case 0x2028: out += "\\L"; continue;
      case 0x2029: out += "\\P"; continue;
      case 0xFEFF: out += "\\uFEFF"; continue;
      default: break;
    }
    if (c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F)) {
      out += "\\x";
      out += kHex[(c >> 4) & 0xF];
      out += kHex[c & 0xF];
    } else {
      AppendUtf8(out, c);
    }
  }
  out += '"';
}

void AppendIndent(std::string& out, int indent) { out.append(static_cast<size_t>(indent), ' '); }

// Writes `s` in its style. Literal block lines go at `indent` + 4.
void AppendText(std::string& out, std::string_view s, int indent, bool is_key) {
  switch (ChooseStyle(s, is_key)) {
    case TextStyle::kPlain:
      out += s;
      return;
    case TextStyle::kSingle:
      out += '\'';
      for (char c : s) {
        if (c == '\'') out += '\'';
        out += c;
      }
      out += '\'';
      return;
    case TextStyle::kDouble:
      AppendDoubleQuoted(out, s);
      return;
    case TextStyle::kLiteral: {
      std::string_view body = s;
      const char* chomp = "-";
      if (body.ends_with('\n')) {
        body.remove_suffix(1);
        chomp = body.ends_with('\n') ? "+" : "";
      }
      out += '|';
      out += chomp;
      size_t start = 0;
      while (true) {
        size_t end = body.find('\n', start);
        std::string_view line = body.substr(start, end == std::string_view::npos ? end : end - start);
        out += '\n';
        if (!line.empty()) {
          AppendIndent(out, indent + 4);
          out += line;
        }
        if (end == std::string_view::npos) break;
        start = end + 1;
      }
      return;
    }
  }
}

template <class T>
std::string FloatText(T d) {
  if (std::isnan(d)) return ".nan";
  if (std::isinf(d)) return d > 0 ? ".inf" : "-.inf";
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, d);
  std::string text(buf, res.ptr);
  // Keep it a float when read back: "1" would come back as a whole number.
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

bool IsNonEmptyCollection(const codec::Value& v) {
  if (v.kind() == codec::Value::Kind::kObject) return !v.AsObject().empty();
  if (v.kind() == codec::Value::Kind::kArray) return !v.AsArray().empty();
  return false;
}

struct Writer {
  std::string out;
  std::string error;

  // A single value after "key: " or "- ".
  bool Scalar(const codec::Value& v, int indent) {
    using K = codec::Value::Kind;
    switch (v.kind()) {
      case K::kNull: out += "null"; return true;
      case K::kBool: out += v.AsBool() ? "true" : "false"; return true;
      case K::kInt: out += std::to_string(v.AsInt()); return true;
      case K::kUint: out += std::to_string(v.AsUint()); return true;
      case K::kDouble: out += FloatText(v.AsDouble()); return true;
      case K::kFloat32: out += FloatText(v.AsFloat32()); return true;
      case K::kString: AppendText(out, v.AsString(), indent, false); return true;
      case K::kTime: AppendText(out, codec::FormatRFC3339(v.AsTime()), indent, false); return true;
      case K::kArray: out += "[]"; return true;
      case K::kObject: out += "{}"; return true;
      case K::kMarshaler: break;
    }
    error = "yaml: cannot encode a value of this kind";
    return false;
  }

  bool Node(const codec::Value& v, int indent) {
    if (v.kind() == codec::Value::Kind::kObject) return Map(v, indent);
    return Sequence(v, indent);
  }

  // Writes a non-empty collection at `indent`; each line ends with '\n'.
  bool Map(const codec::Value& v, int indent) {
    std::vector<const std::pair<std::string, codec::Value>*> members;
    for (const auto& m : v.AsObject()) members.push_back(&m);
    std::stable_sort(members.begin(), members.end(),
                     [](auto* a, auto* b) { return NaturalKeyLess(a->first, b->first); });
    bool first = true;
    for (const auto* m : members) {
      // The first line of a map inside a list item starts after "- ".
      if (!first || !pending_item_) AppendIndent(out, indent);
      pending_item_ = false;
      first = false;
      AppendText(out, m->first, indent, true);
      out += ':';
      if (IsNonEmptyCollection(m->second)) {
        out += '\n';
        if (!Node(m->second, indent + 4)) return false;
      } else {
        out += ' ';
        if (!Scalar(m->second, indent)) return false;
        out += '\n';
      }
    }
    return true;
  }

  bool Sequence(const codec::Value& v, int indent) {
    bool first = true;
    for (const auto& item : v.AsArray()) {
      if (!first || !pending_item_) AppendIndent(out, indent);
      pending_item_ = false;
      first = false;
      out += "- ";
      if (IsNonEmptyCollection(item)) {
        pending_item_ = true;
        if (!Node(item, indent + 2)) return false;
      } else {
        if (!Scalar(item, indent)) return false;
        out += '\n';
      }
    }
    return true;
  }

 private:
  bool pending_item_ = false;
};

}  // namespace

std::string LowerKey(std::string_view key) {
  std::string out;
  out.reserve(key.size());
  int32_t i = 0;
  const auto n = static_cast<int32_t>(key.size());
  while (i < n) {
    const int32_t start = i;
    UChar32 c;
    U8_NEXT(key.data(), i, n, c);
    if (c < 0) {
      out.append(key.substr(static_cast<size_t>(start), static_cast<size_t>(i - start)));
    } else if (c < 0x80) {
      out += static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
    } else {
      AppendUtf8(out, u_tolower(c));
    }
  }
  return out;
}

bool ParseIntegerLiteral(std::string_view s, ParsedInteger& out) {
  ParsedInteger result;
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) result.negative = s[i++] == '-';
  unsigned base = 10;
  bool prev_digit = false;  // a base prefix counts as a digit for "_"
  if (i + 1 < s.size() && s[i] == '0') {
    const char p = s[i + 1];
    prev_digit = true;
    if (p == 'x' || p == 'X') base = 16, i += 2;
    else if (p == 'o' || p == 'O') base = 8, i += 2;
    else if (p == 'b' || p == 'B') base = 2, i += 2;
    else base = 8, i += 1;  // leading-zero octal
  }
  bool any_digit = false;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '_') {
      if (!prev_digit) return false;
      prev_digit = false;
      continue;
    }
    unsigned d;
    if (c >= '0' && c <= '9') d = static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f') d = static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') d = static_cast<unsigned>(c - 'A' + 10);
    else return false;
    if (d >= base) return false;
    if (result.magnitude > (std::numeric_limits<uint64_t>::max() - d) / base) return false;
    result.magnitude = result.magnitude * base + d;
    any_digit = true;
    prev_digit = true;
  }
  // No digits at all ("0x", "-"), or a trailing "_".
  if (!any_digit || !prev_digit) return false;
  out = result;
  return true;
}

codec::Value ResolvePlainScalar(std::string_view s) {
  if (IsNullWord(s)) return codec::Value();
  if (IsOneOf(s, {"true", "True", "TRUE"})) return codec::Value(true);
  if (IsOneOf(s, {"false", "False", "FALSE"})) return codec::Value(false);
  {
    std::string_view rest = s;
    double sign = 1;
    if (!rest.empty() && (rest[0] == '+' || rest[0] == '-')) {
      sign = rest[0] == '-' ? -1 : 1;
      rest.remove_prefix(1);
    }
    if (IsOneOf(rest, {".inf", ".Inf", ".INF"}))
      return codec::Value(sign * std::numeric_limits<double>::infinity());
    if (rest.size() == s.size() && IsOneOf(s, {".nan", ".NaN", ".NAN"}))
      return codec::Value(std::numeric_limits<double>::quiet_NaN());
  }
  if (!s.empty() && (IsDigit(s[0]) || s[0] == '+' || s[0] == '-' || s[0] == '.')) {
    ParsedInteger n;
    if (ParseIntegerLiteral(s, n)) {
      constexpr uint64_t kMaxInt = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
      if (!n.negative && n.magnitude <= kMaxInt) return codec::Value(static_cast<int64_t>(n.magnitude));
      if (n.negative && n.magnitude <= kMaxInt + 1)
        return codec::Value(static_cast<int64_t>(0 - n.magnitude));
      if (!n.negative) return codec::Value(n.magnitude);
    }
    if (IsFloatSyntax(s)) {
      std::string_view digits = s[0] == '+' ? s.substr(1) : s;
      double d = 0;
      auto res = std::from_chars(digits.data(), digits.data() + digits.size(), d);
      if (res.ec == std::errc() && res.ptr == digits.data() + digits.size()) return codec::Value(d);
    }
  }
  return codec::Value(std::string(s));
}

utils::Result<codec::Value> ParseSettingsYaml(std::string_view text) {
  const std::string prefix = "While parsing config: ";
  YAML::Node root;
  try {
    root = YAML::Load(std::string(text));
  } catch (const std::exception& e) {
    return utils::Unexpected(prefix + e.what());
  }
  Reader reader;
  codec::Value value;
  try {
    if (!reader.Convert(root, value)) return utils::Unexpected(prefix + reader.error);
  } catch (const std::exception& e) {
    return utils::Unexpected(prefix + e.what());
  }
  switch (value.kind()) {
    case codec::Value::Kind::kNull:
      return codec::Value(codec::Members{});
    case codec::Value::Kind::kObject:
      return value;
    case codec::Value::Kind::kArray:
      return utils::Unexpected(prefix + "line " + std::to_string(root.Mark().line + 1) +
                               ": the top level is a list, not a mapping");
    default:
      return utils::Unexpected(prefix + "line " + std::to_string(root.Mark().line + 1) +
                               ": the top level is a single value, not a mapping");
  }
}

utils::Result<std::string> EncodeSettingsYaml(const codec::Value& map) {
  if (map.kind() != codec::Value::Kind::kObject || map.AsObject().empty()) return std::string("{}\n");
  Writer w;
  if (!w.Map(map, 0)) return utils::Unexpected(w.error);
  return std::move(w.out);
}

bool NaturalKeyLess(std::string_view a_text, std::string_view b_text) {
  const std::vector<UChar32> a = CodePoints(a_text);
  const std::vector<UChar32> b = CodePoints(b_text);
  bool after_digit = false;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (a[i] == b[i]) {
      after_digit = u_isdigit(a[i]);
      continue;
    }
    const bool a_letter = u_isalpha(a[i]);
    const bool b_letter = u_isalpha(b[i]);
    if (a_letter && b_letter) return a[i] < b[i];
    if (a_letter || b_letter) return after_digit ? a_letter : b_letter;
    // Compare the whole runs of digits around position i by value; the part
    // before i is shared, so only the digits from i on decide, and among
    // equal values the shorter run comes first.
    auto run_end = [](const std::vector<UChar32>& s, size_t from) {
      while (from < s.size() && s[from] >= '0' && s[from] <= '9') ++from;
      return from;
    };
    size_t start = i;
    while (start > 0 && a[start - 1] >= '0' && a[start - 1] <= '9') --start;
    const size_t a_end = run_end(a, i);
    const size_t b_end = run_end(b, i);
    // Significant digits of each run (leading zeros dropped).
    auto significant = [start](const std::vector<UChar32>& s, size_t end) {
      size_t first = start;
      while (first < end && s[first] == '0') ++first;
      return std::pair<size_t, size_t>(first, end);
    };
    auto [a_first, a_stop] = significant(a, a_end);
    auto [b_first, b_stop] = significant(b, b_end);
    const size_t a_len = a_stop - a_first;
    const size_t b_len = b_stop - b_first;
    if (a_len != b_len) return a_len < b_len;
    for (size_t k = 0; k < a_len; ++k)
      if (a[a_first + k] != b[b_first + k]) return a[a_first + k] < b[b_first + k];
    if (a_end != b_end) return a_end < b_end;
    return a[i] < b[i];
  }
  return a.size() < b.size();
}

}  // namespace config
