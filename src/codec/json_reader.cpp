/*
 * Turns JSON text into nlohmann values and nlohmann values into records. Parse repairs bad UTF-8,
 * refuses deep nesting with a bracket scan, parses under an optional value budget, and reduces
 * nlohmann's errors to an offset and a reason. ObjectReader finds each member (exact key, then
 * ASCII case-folded) and passes it to a DecodeInto overload; the first failure stays in status_
 * and turns later Field calls into no-ops. Decoders leave their target alone on null and build
 * error texts from Where and KindError.
 */
#include "codec/json_reader.h"

#include <charconv>
#include <limits>

#include "codec/json_writer.h"
#include "codec/utf8.h"

namespace codec {
namespace {

// Deeper nesting is refused before parsing, so that nothing that walks a
// parsed value recursively can run out of stack on hostile input.
constexpr int kMaxDepth = 10000;

// Counts nesting in one byte scan without parsing, ignoring brackets inside strings; a backslash
// in a string skips the next byte, so an escaped quote does not end it. Closers lower the depth
// unchecked, leaving unbalanced text to the parser. 10001 '[' in a row return true at the last
// one.
bool TooDeep(std::string_view text) {
  int depth = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxDepth) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

// nlohmann's own document builder, counting values as they come, so that a
// huge text is refused before it is all built. (nlohmann's parse with a
// callback would do the counting too, but it scans the enclosing container at
// the end of every object: quadratic in a long list of objects.)
class BoundedDomBuilder {
 public:
  using json = nlohmann::json;
  // The true argument makes dom_ throw on syntax errors; left_ is the number of values still
  // allowed.
  BoundedDomBuilder(json& result, size_t max_values) : dom_(result, true), left_(max_values) {}

  // Each value event spends one unit before building, and a false return stops sax_parse. Keys and
  // container ends cost nothing, so {"a":1} costs two.
  bool null() { return Count() && dom_.null(); }
  bool boolean(bool b) { return Count() && dom_.boolean(b); }
  bool number_integer(json::number_integer_t n) { return Count() && dom_.number_integer(n); }
  bool number_unsigned(json::number_unsigned_t n) { return Count() && dom_.number_unsigned(n); }
  bool number_float(json::number_float_t n, const json::string_t& s) { return Count() && dom_.number_float(n, s); }
  bool string(json::string_t& s) { return Count() && dom_.string(s); }
  bool binary(json::binary_t& b) { return Count() && dom_.binary(b); }
  bool start_object(size_t n) { return Count() && dom_.start_object(n); }
  bool key(json::string_t& k) { return dom_.key(k); }
  bool end_object() { return dom_.end_object(); }
  bool start_array(size_t n) { return Count() && dom_.start_array(n); }
  bool end_array() { return dom_.end_array(); }
  template <class Exception>
  bool parse_error(size_t position, const std::string& token, const Exception& e) {
    return dom_.parse_error(position, token, e);
  }

 private:
  // With a budget of 2, the third value event is refused.
  bool Count() {
    if (left_ == 0) return false;
    --left_;
    return true;
  }

  nlohmann::detail::json_sax_dom_parser<json> dom_;
  size_t left_;
};

// nlohmann's texts begin with "[json.exception...] parse error at line L,
// column C: "; the offset we report replaces that prefix.
std::string ParseReason(const std::string& what) {
  // Keeps the text after the first ": " that follows "column "; failing that, the text after "] ";
  // failing both, the whole text.
  size_t column = what.find("column ");
  size_t colon = column == std::string::npos ? std::string::npos : what.find(": ", column);
  if (colon != std::string::npos) return what.substr(colon + 2);
  size_t bracket = what.find("] ");
  return bracket == std::string::npos ? what : what.substr(bracket + 2);
}

char FoldAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// ASCII letters fold to lower case and every other byte, UTF-8 included, must match exactly;
// lengths must be equal, so "Name" matches "nAME" but not "Names".
bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  return true;
}

// Null leaves out alone; an unsigned JSON number must not exceed I's max, and a signed one must
// fit I's range, non-negative for unsigned I. So 4294967296 into uint32 fails and 4294967295 fits;
// any other kind fails naming type.
template <class I>
utils::Status DecodeInteger(const nlohmann::json& j, I& out, const detail::Where& where,
                            std::string_view type) {
  if (j.is_null()) return utils::Ok();
  if (j.is_number_unsigned()) {
    uint64_t u = j.get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<I>::max()))
      return detail::KindError(j, where, type);
    out = static_cast<I>(u);
    return utils::Ok();
  }
  if (j.is_number_integer()) {
    int64_t i = j.get<int64_t>();
    if constexpr (std::is_unsigned_v<I>) {
      if (i < 0) return detail::KindError(j, where, type);
      if (static_cast<uint64_t>(i) > std::numeric_limits<I>::max())
        return detail::KindError(j, where, type);
    } else {
      if (i < std::numeric_limits<I>::min() || i > std::numeric_limits<I>::max())
        return detail::KindError(j, where, type);
    }
    out = static_cast<I>(i);
    return utils::Ok();
  }
  // Fractions and exponent forms ("1.5", "1e3") are not integers.
  return detail::KindError(j, where, type);
}

// Reads exactly count digits at pos, e.g. "0427" gives 427; false when the text is short or a byte
// is not a digit, with out left unchanged.
bool ReadDigits(std::string_view s, size_t pos, size_t count, int& out) {
  if (pos + count > s.size()) return false;
  int v = 0;
  for (size_t i = pos; i < pos + count; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  out = v;
  return true;
}

// RFC 3339: 2006-01-02T15:04:05[.fraction](Z|+07:00).
utils::Result<Time> ParseRFC3339(std::string_view s) {
  using namespace std::chrono;
  int year, month, day, hour, minute, second;
  // Checks the fixed 19-byte date and time layout; the size tests guard each separator read, as
  // ReadDigits only guards its own digits. A lowercase t is accepted too.
  bool shape = ReadDigits(s, 0, 4, year) && s.size() > 4 && s[4] == '-' &&
               ReadDigits(s, 5, 2, month) && s.size() > 7 && s[7] == '-' &&
               ReadDigits(s, 8, 2, day) && s.size() > 10 && (s[10] == 'T' || s[10] == 't') &&
               ReadDigits(s, 11, 2, hour) && s.size() > 13 && s[13] == ':' &&
               ReadDigits(s, 14, 2, minute) && s.size() > 16 && s[16] == ':' &&
               ReadDigits(s, 17, 2, second);
  if (!shape) return utils::Unexpected("not an RFC 3339 time");
  size_t pos = 19;
  int64_t nanos = 0;
  // Fraction digits are scaled from 10^8 down, so ".5" adds 500000000 ns; past the ninth digit
  // scale is 0 and extra digits add nothing. A dot with no digits is refused.
  if (pos < s.size() && s[pos] == '.') {
    size_t start = ++pos;
    int64_t scale = 100000000;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      nanos += (s[pos] - '0') * scale;
      scale /= 10;
      ++pos;
    }
    if (pos == start) return utils::Unexpected("not an RFC 3339 time");
  }
  int offset_minutes = 0;
  // A zone is required: Z, z, or a sign with HH:MM, hours up to 23; "-05:30" gives offset_minutes
  // -330.
  if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
    ++pos;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    int oh, om;
    if (!ReadDigits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' ||
        !ReadDigits(s, pos + 4, 2, om) || oh > 23 || om > 59)
      return utils::Unexpected("not an RFC 3339 time");
    offset_minutes = (oh * 60 + om) * (s[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return utils::Unexpected("not an RFC 3339 time");
  }
  if (pos != s.size()) return utils::Unexpected("not an RFC 3339 time");

  // date.ok refuses impossible days such as February 30, and second 60 is refused, so leap seconds
  // do not parse.
  year_month_day date{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                      std::chrono::day(static_cast<unsigned>(day))};
  if (!date.ok() || hour > 23 || minute > 59 || second > 59)
    return utils::Unexpected("time out of range");
  // UTC seconds since the Unix epoch: subtracting the offset turns 01:00+01:00 into 00:00.
  int64_t secs = sys_days(date).time_since_epoch().count() * 86400LL + hour * 3600 +
                 minute * 60 + second - offset_minutes * 60LL;
  constexpr int64_t kZeroSeconds = -62135596800LL;  // 0001-01-01T00:00:00Z
  // The zero instant lies far outside kMin..kMax, so it is matched before the range check.
  if (secs == kZeroSeconds && nanos == 0) return kZeroTime;
  // The bounds keep secs * 10^9 plus a fraction under 10^9 inside int64; the second given up at
  // each end makes room for the fraction.
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min() / 1000000000 + 1;
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max() / 1000000000 - 1;
  if (secs < kMin || secs > kMax) return utils::Unexpected("time out of range");
  return Time(nanoseconds(secs * 1000000000LL + nanos));
}

}  // namespace

// Repair comes first so the depth scan and parser read the same bytes; repaired owns the copy that
// text views and must outlive its use.
utils::Result<nlohmann::json> Parse(std::string_view raw, const ParseLimits& limits) {
  // nlohmann refuses ill-formed UTF-8 inside texts; one bad byte in a rule
  // name must not cost every rule, so such bytes become U+FFFD first.
  std::string repaired;
  std::string_view text = raw;
  if (ValidUtf8Prefix(raw) != raw.size()) {
    repaired = ToValidUtf8(raw);
    text = repaired;
  }
  if (TooDeep(text)) return utils::Unexpected("json: exceeded max depth");
  try {
    if (limits.max_values == 0) return nlohmann::json::parse(text.begin(), text.end());
    nlohmann::json result;
    BoundedDomBuilder builder(result, limits.max_values);
    // Syntax errors throw; the only way to stop early is the bound.
    if (!nlohmann::json::sax_parse(text.begin(), text.end(), &builder))
      return utils::Unexpected("json: the text holds more than " + std::to_string(limits.max_values) +
                               " values");
    return result;
  } catch (const nlohmann::json::parse_error& e) {
    // nlohmann counts the bytes read, the failing one included.
    size_t offset = e.byte > 0 ? e.byte - 1 : 0;
    // A failure reported at byte 5 is given as offset 4, followed by nlohmann's reason without its
    // line and column prefix.
    return utils::Unexpected("json: syntax error at offset " + std::to_string(offset) + ": " +
                             ParseReason(e.what()));
  } catch (const nlohmann::json::exception& e) {
    return utils::Unexpected("json: " + ParseReason(e.what()));
  }
}

// Converts recursively: every numeric kind becomes a double, null and unlisted kinds become the
// default Value, and containers are converted element by element.
Value ToValue(const nlohmann::json& json) {
  switch (json.type()) {
    case nlohmann::json::value_t::boolean: return Value(json.get<bool>());
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float: return Value(json.get<double>());
    case nlohmann::json::value_t::string: return Value(json.get_ref<const std::string&>());
    case nlohmann::json::value_t::array: {
      Array a;
      a.reserve(json.size());
      for (const auto& e : json) a.push_back(ToValue(e));
      return Value(std::move(a));
    }
    case nlohmann::json::value_t::object: {
      // nlohmann keeps members sorted by key, the order maps are written in.
      Members m;
      m.reserve(json.size());
      for (const auto& [k, v] : json.items()) m.emplace_back(k, ToValue(v));
      return Value(std::move(m));
    }
    default: return Value();
  }
}

// object_ is a reference, so the parsed JSON must outlive the reader; Where values made here view
// record_.
ObjectReader::ObjectReader(const nlohmann::json& object, std::string record)
    : object_(object), record_(std::move(record)) {}

// Exact lookup first; on a miss, the first member in iteration order that matches ignoring ASCII
// case wins. A non-object has no members, so every field reads as absent.
const nlohmann::json* ObjectReader::Member(std::string_view key) const {
  if (!object_.is_object()) return nullptr;
  if (auto it = object_.find(key); it != object_.end()) return &*it;
  for (auto it = object_.begin(); it != object_.end(); ++it)
    if (EqualFold(it.key(), key)) return &*it;
  return nullptr;
}

// Keeps the first failure: once status_ holds an error, the call leaves it as it is.
void ObjectReader::Fail(std::string_view key, std::string_view json_kind,
                        std::string_view type_name) {
  if (!status_) return;
  status_ = utils::Unexpected("json: cannot unmarshal " + std::string(json_kind) +
                              " into field " + detail::Where{record_, key}.Path() +
                              " of type " + std::string(type_name));
}

// A scalar Field returns early after a failure or when the member is absent or null, leaving out
// as it was; otherwise it decodes in place and keeps the decoder's error.
#define CODEC_SCALAR_FIELD(Type)                                                   \
  void ObjectReader::Field(std::string_view key, Type& out) {                      \
    if (!status_) return;                                                          \
    const nlohmann::json* member = Member(key);                                    \
    if (member == nullptr || member->is_null()) return;                            \
    if (auto st = detail::DecodeInto(*member, out, detail::Where{record_, key}); !st) \
      status_ = st;                                                                \
  }
CODEC_SCALAR_FIELD(std::string)
CODEC_SCALAR_FIELD(bool)
CODEC_SCALAR_FIELD(int)
CODEC_SCALAR_FIELD(int64_t)
CODEC_SCALAR_FIELD(uint32_t)
CODEC_SCALAR_FIELD(uint64_t)
CODEC_SCALAR_FIELD(double)
CODEC_SCALAR_FIELD(std::vector<std::string>)
CODEC_SCALAR_FIELD(Time)
#undef CODEC_SCALAR_FIELD

void ObjectReader::Field(std::string_view key, std::optional<std::vector<std::string>>& out) {
  // Null is not skipped here; it reaches the optional decoder, which resets out to nullopt.
  if (!status_) return;
  const nlohmann::json* member = Member(key);
  if (member == nullptr) return;
  if (auto st = detail::DecodeInto(*member, out, detail::Where{record_, key}); !st) status_ = st;
}

namespace detail {

// "AlertRule" with key "name" gives "AlertRule.name"; an empty key gives the record alone.
std::string Where::Path() const {
  if (key.empty()) return std::string(record);
  std::string path(record);
  path += '.';
  path += key;
  return path;
}

// Numbers are named with their dumped text, so 1.5 gives "number 1.5".
std::string JsonKind(const nlohmann::json& j) {
  switch (j.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return "bool";
    case nlohmann::json::value_t::string: return "string";
    case nlohmann::json::value_t::array: return "array";
    case nlohmann::json::value_t::object: return "object";
    default: return "number " + j.dump();
  }
}

// At the top level a trailing "object" in type is replaced by the record name, so "[]object" for
// AlertRule reads "[]AlertRule"; inside a record the text names the field path and the type as
// given.
utils::Status KindError(const nlohmann::json& j, const Where& where, std::string_view type) {
  std::string text = "json: cannot unmarshal " + JsonKind(j);
  if (where.key.empty()) {
    // At the top level the record's own name says more than "object".
    std::string named(type);
    if (named.ends_with("object")) named.replace(named.size() - 6, 6, where.record);
    text += " into value of type " + named;
  } else {
    text += " into field " + where.Path() + " of type " + std::string(type);
  }
  return utils::Unexpected(std::move(text));
}

// Only a JSON string is accepted; numbers and booleans are not converted.
utils::Status DecodeInto(const nlohmann::json& j, std::string& out, const Where& where) {
  if (j.is_null()) return utils::Ok();
  if (!j.is_string()) return KindError(j, where, "string");
  out = j.get_ref<const std::string&>();
  return utils::Ok();
}

utils::Status DecodeInto(const nlohmann::json& j, bool& out, const Where& where) {
  if (j.is_null()) return utils::Ok();
  if (!j.is_boolean()) return KindError(j, where, "bool");
  out = j.get<bool>();
  return utils::Ok();
}

utils::Status DecodeInto(const nlohmann::json& j, int& out, const Where& where) {
  return DecodeInteger(j, out, where, "int");
}
utils::Status DecodeInto(const nlohmann::json& j, int64_t& out, const Where& where) {
  return DecodeInteger(j, out, where, "int64");
}
utils::Status DecodeInto(const nlohmann::json& j, uint32_t& out, const Where& where) {
  return DecodeInteger(j, out, where, "uint32");
}
utils::Status DecodeInto(const nlohmann::json& j, uint64_t& out, const Where& where) {
  return DecodeInteger(j, out, where, "uint64");
}

// Any JSON number is accepted, integers included, and the type is named float64 in errors.
utils::Status DecodeInto(const nlohmann::json& j, double& out, const Where& where) {
  if (j.is_null()) return utils::Ok();
  if (!j.is_number()) return KindError(j, where, "float64");
  out = j.get<double>();
  return utils::Ok();
}

// A string that fails RFC 3339 parsing gives a text with the quoted input, ParseRFC3339's reason
// and the field path.
utils::Status DecodeInto(const nlohmann::json& j, Time& out, const Where& where) {
  if (j.is_null()) return utils::Ok();
  if (!j.is_string()) return KindError(j, where, "time");
  const std::string& text = j.get_ref<const std::string&>();
  auto t = ParseRFC3339(text);
  if (!t) {
    std::string quoted;
    AppendQuoted(quoted, text);
    return utils::Unexpected("json: cannot parse " + quoted + " as an RFC 3339 time (" +
                             t.error().text + ") in " + where.Path());
  }
  out = *t;
  return utils::Ok();
}

}  // namespace detail
}  // namespace codec
