#include "config/yaml.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <yaml.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <set>
#include <unordered_map>
#include <vector>

#include "codec/json_writer.h"
#include "codec/utf8.h"

namespace config {

namespace {

// Aliases let a short file stand for an enormous tree; past this many values
// the file is refused instead of exhausting time and memory.
constexpr size_t kMaxValues = 100'000;
// Everything that walks a settings value does so recursively; deeper files
// are refused rather than allowed to run a thread out of stack.
constexpr size_t kMaxDepth = 1000;
// Keys written longer than this (in bytes, so never more characters) are
// written in the explicit "? key" form; YAML's bound is 1024 characters.
constexpr size_t kMaxImplicitKeyBytes = 1000;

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

// The numbers of YAML 1.1, which readers of that version (most of those in
// use) take for numbers even where our own resolution sees a text: "_" may
// stand anywhere after the first digit ("1_", "1__0", "685_230.15"), a float
// needs no digit after its point, and "1.2.3" is a float to the letter of
// that version's grammar. Matching more than a reader would only costs quotes.
bool IsYaml11Number(std::string_view s) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  const std::string_view body = s.substr(i);
  if (body.empty()) return false;
  auto all = [](std::string_view t, auto pred) {
    return std::all_of(t.begin(), t.end(), pred);
  };
  auto digit_or_us = [](char c) { return IsDigit(c) || c == '_'; };
  // Integers: 0b[01_]+, 0x[0-9a-fA-F_]+, 0[0-7_]+, [0-9][0-9_]*.
  if (body.size() > 2 && body[0] == '0' && (body[1] == 'b' || body[1] == 'x'))
    return body[1] == 'b' ? all(body.substr(2), [](char c) { return c == '0' || c == '1' || c == '_'; })
                          : all(body.substr(2), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) || c == '_'; });
  if (IsDigit(body[0]) && all(body, digit_or_us)) return true;
  // Floats: ([0-9][0-9_]*)?\.[0-9._]*([eE][-+]?[0-9]+)?
  size_t k = 0;
  if (IsDigit(body[0]))
    while (k < body.size() && digit_or_us(body[k])) ++k;
  if (k >= body.size() || body[k] != '.') return false;
  ++k;
  while (k < body.size() && (digit_or_us(body[k]) || body[k] == '.')) ++k;
  if (k < body.size() && (body[k] == 'e' || body[k] == 'E')) {
    ++k;
    if (k < body.size() && (body[k] == '+' || body[k] == '-')) ++k;
    const size_t exp_start = k;
    while (k < body.size() && IsDigit(body[k])) ++k;
    if (k == exp_start) return false;
  }
  return k == body.size();
}

// YAML 1.1 time stamps: 2001-12-14, 2001-12-14t21:59:43.10-05:00,
// 2001-12-14 21:59:43.10 -5 (month and day may have one digit).
bool IsYaml11Timestamp(std::string_view s) {
  size_t i = 0;
  auto digits = [&](size_t min, size_t max) {
    const size_t start = i;
    while (i < s.size() && IsDigit(s[i]) && i - start < max) ++i;
    return i - start >= min;
  };
  auto take = [&](char c) {
    if (i < s.size() && s[i] == c) return ++i, true;
    return false;
  };
  auto blanks = [&] {
    const size_t start = i;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    return i > start;
  };
  if (!(digits(4, 4) && take('-') && digits(1, 2) && take('-') && digits(1, 2))) return false;
  if (i == s.size()) return true;
  if (!take('T') && !take('t') && !blanks()) return false;
  if (!(digits(1, 2) && take(':') && digits(2, 2) && take(':') && digits(2, 2))) return false;
  if (take('.')) digits(0, s.size());
  blanks();
  if (i == s.size() || take('Z')) return i == s.size();
  if (!take('+') && !take('-')) return false;
  if (!digits(1, 2)) return false;
  if (take(':') && !digits(2, 2)) return false;
  return i == s.size();
}

// ---- reading ---------------------------------------------------------------

// A finished node: its value, how many values it stands for once aliases are
// expanded, and how many levels of nesting it holds (a scalar none).
struct Node {
  codec::Value value;
  size_t values = 1;
  size_t height = 0;
  bool is_scalar = false;
  std::string key_text;  // what the node names when it is a mapping key
};

std::string Where(const yaml_mark_t& mark) {
  return "line " + std::to_string(mark.line + 1) + ", column " + std::to_string(mark.column + 1);
}

// Builds the first document from libyaml's events. Aliases share the value
// of their anchor (values are immutable), so expansion costs no memory; its
// work is bounded by counting every value an alias stands for, and by the
// nesting it adds. The later documents of a stream are parsed (their syntax
// must hold) but not built.
class Builder {
 public:
  utils::Result<codec::Value> Run(std::string_view text) {
    // libyaml refuses ill-formed UTF-8 outright; as everywhere else such
    // bytes are read as U+FFFD.
    const std::string input = codec::ToValidUtf8(text);
    yaml_parser_t parser;
    if (!yaml_parser_initialize(&parser)) return utils::Unexpected("yaml: out of memory");
    struct ParserGuard {
      yaml_parser_t* p;
      ~ParserGuard() { yaml_parser_delete(p); }
    } parser_guard{&parser};
    yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(input.data()),
                                 input.size());
    yaml_parser_set_encoding(&parser, YAML_UTF8_ENCODING);

    while (true) {
      yaml_event_t event;
      if (!yaml_parser_parse(&parser, &event)) return utils::Unexpected(ParserError(parser, input));
      struct EventGuard {
        yaml_event_t* e;
        ~EventGuard() { yaml_event_delete(e); }
      } event_guard{&event};
      if (event.type == YAML_STREAM_END_EVENT) break;
      if (event.type == YAML_DOCUMENT_START_EVENT) ++documents_;
      if (documents_ != 1) continue;
      if (!Handle(event)) return utils::Unexpected(error_);
    }
    return TopLevel();
  }

 private:
  struct Frame {
    bool is_map = false;
    codec::Array items;
    std::map<std::string, codec::Value> members;
    std::set<std::string> raw_keys;
    bool have_key = false;
    std::string key;
    std::string anchor;
    uint64_t anchor_id = 0;
    size_t values = 1;
    size_t height = 1;
    yaml_mark_t start{};
  };
  // An anchor is complete once its node has ended; an alias to one that is
  // still open refers to a node that contains the alias itself.
  struct Anchor {
    uint64_t id = 0;
    bool complete = false;
    Node node;
  };

  bool Fail(const yaml_mark_t& mark, const std::string& what) {
    error_ = Where(mark) + ": " + what;
    return false;
  }

  bool ExpectingKey() const { return !stack_.empty() && stack_.back().is_map && !stack_.back().have_key; }

  // Counts `n` more values toward the bound.
  bool Count(size_t n, const yaml_mark_t& mark) {
    values_ += n;
    if (values_ > kMaxValues)
      return Fail(mark, "the document expands to more than " + std::to_string(kMaxValues) + " values");
    return true;
  }

  uint64_t Declare(const unsigned char* anchor) {
    if (anchor == nullptr) return 0;
    const uint64_t id = ++last_anchor_id_;
    anchors_[reinterpret_cast<const char*>(anchor)] = Anchor{id, false, {}};
    return id;
  }

  void Complete(const std::string& anchor, uint64_t id, const Node& node) {
    if (id == 0) return;
    auto it = anchors_.find(anchor);
    // A later anchor of the same name inside this node has taken the name.
    if (it != anchors_.end() && it->second.id == id) it->second = Anchor{id, true, node};
  }

  bool Handle(const yaml_event_t& event) {
    switch (event.type) {
      case YAML_DOCUMENT_END_EVENT:
        anchors_.clear();
        return true;
      case YAML_SCALAR_EVENT: {
        const auto& sc = event.data.scalar;
        std::string text(reinterpret_cast<const char*>(sc.value), sc.length);
        const char* tag = reinterpret_cast<const char*>(sc.tag);
        // Our own resolution: a plain scalar, or one with a tag other than
        // "!" or str, is resolved; a quoted or block scalar is a text.
        const bool resolve = tag != nullptr ? std::string_view(tag) != "!" && std::string_view(tag) != kStrTag
                                            : sc.style == YAML_PLAIN_SCALAR_STYLE;
        Node node;
        node.value = resolve ? ResolvePlainScalar(text) : codec::Value(text);
        node.is_scalar = true;
        node.key_text = resolve && node.value.IsNull() ? std::string() : text;
        const uint64_t id = Declare(sc.anchor);
        if (id != 0) Complete(reinterpret_cast<const char*>(sc.anchor), id, node);
        return Add(std::move(node), event.start_mark);
      }
      case YAML_ALIAS_EVENT: {
        const std::string name(reinterpret_cast<const char*>(event.data.alias.anchor));
        auto it = anchors_.find(name);
        if (it == anchors_.end()) return Fail(event.start_mark, "the alias *" + name + " refers to no anchor");
        if (!it->second.complete)
          return Fail(event.start_mark,
                      "the alias *" + name + " refers to a node that contains it (a cycle)");
        return Add(it->second.node, event.start_mark);
      }
      case YAML_SEQUENCE_START_EVENT:
      case YAML_MAPPING_START_EVENT: {
        if (ExpectingKey()) return Fail(event.start_mark, "a mapping key must be a single value");
        if (stack_.size() + 1 > kMaxDepth)
          return Fail(event.start_mark, "the document nests deeper than " + std::to_string(kMaxDepth) + " levels");
        if (!Count(1, event.start_mark)) return false;
        const bool is_map = event.type == YAML_MAPPING_START_EVENT;
        const unsigned char* anchor = is_map ? event.data.mapping_start.anchor : event.data.sequence_start.anchor;
        Frame frame;
        frame.is_map = is_map;
        frame.start = event.start_mark;
        frame.anchor_id = Declare(anchor);
        if (anchor != nullptr) frame.anchor = reinterpret_cast<const char*>(anchor);
        stack_.push_back(std::move(frame));
        return true;
      }
      case YAML_SEQUENCE_END_EVENT:
      case YAML_MAPPING_END_EVENT: {
        Frame frame = std::move(stack_.back());
        stack_.pop_back();
        Node node;
        node.value = frame.is_map ? codec::Value::Map(frame.members) : codec::Value(std::move(frame.items));
        node.values = frame.values;
        node.height = frame.height;
        Complete(frame.anchor, frame.anchor_id, node);
        // Already counted when the collection began.
        return Place(std::move(node), frame.start);
      }
      default:
        return true;
    }
  }

  // A scalar or an alias: counted, then placed.
  bool Add(Node node, const yaml_mark_t& mark) {
    if (ExpectingKey()) return Place(std::move(node), mark);
    if (!Count(node.values, mark)) return false;
    return Place(std::move(node), mark);
  }

  bool Place(Node node, const yaml_mark_t& mark) {
    if (stack_.empty()) {
      root_ = std::move(node);
      root_mark_ = mark;
      have_root_ = true;
      return true;
    }
    Frame& parent = stack_.back();
    if (parent.is_map && !parent.have_key) {
      if (!node.is_scalar) return Fail(mark, "a mapping key must be a single value");
      if (!parent.raw_keys.insert(node.key_text).second)
        return Fail(mark, "mapping key \"" + node.key_text + "\" already defined");
      parent.key = std::move(node.key_text);
      parent.have_key = true;
      return true;
    }
    if (stack_.size() + node.height > kMaxDepth)
      return Fail(mark, "the document nests deeper than " + std::to_string(kMaxDepth) + " levels");
    parent.values += node.values;
    parent.height = std::max(parent.height, node.height + 1);
    if (parent.is_map) {
      // Keys that differ only in case collapse into one; the later wins.
      parent.members[LowerKey(parent.key)] = std::move(node.value);
      parent.have_key = false;
    } else {
      parent.items.push_back(std::move(node.value));
    }
    return true;
  }

  utils::Result<codec::Value> TopLevel() const {
    const std::string prefix = "While parsing config: ";
    if (!have_root_) return codec::Value(codec::Members{});
    switch (root_.value.kind()) {
      case codec::Value::Kind::kNull:
        return codec::Value(codec::Members{});
      case codec::Value::Kind::kObject:
        return root_.value;
      case codec::Value::Kind::kArray:
        return utils::Unexpected(prefix + Where(root_mark_) + ": the top level is a list, not a mapping");
      default:
        return utils::Unexpected(prefix + Where(root_mark_) + ": the top level is a single value, not a mapping");
    }
  }

  static std::string ParserError(const yaml_parser_t& parser, const std::string& input) {
    const std::string problem = parser.problem != nullptr ? parser.problem : "unknown error";
    switch (parser.error) {
      case YAML_MEMORY_ERROR:
        return "out of memory";
      case YAML_READER_ERROR: {
        // The reader reports a byte offset; a line says more to a person.
        const size_t offset = std::min(parser.problem_offset, input.size());
        const auto line = std::count(input.begin(), input.begin() + static_cast<ptrdiff_t>(offset), '\n');
        return "line " + std::to_string(line + 1) + ": " + problem;
      }
      default: {
        std::string text = Where(parser.problem_mark) + ": " + problem;
        if (parser.context != nullptr)
          text += " (" + std::string(parser.context) + " at " + Where(parser.context_mark) + ")";
        return text;
      }
    }
  }

  static constexpr std::string_view kStrTag = "tag:yaml.org,2002:str";

  int documents_ = 0;
  size_t values_ = 0;
  std::vector<Frame> stack_;
  std::unordered_map<std::string, Anchor> anchors_;
  uint64_t last_anchor_id_ = 0;
  Node root_;
  yaml_mark_t root_mark_{};
  bool have_root_ = false;
  std::string error_;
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
        c == 0xFEFF || c == 0xFFFE || c == 0xFFFF)
      return true;
  }
  return false;
}

// Whether a plain scalar would read back as something other than this text,
// in our reader or in a YAML 1.1 reader: besides numbers, booleans and null,
// time stamps, and the merge key "<<" and the value key "=" of that version.
bool ReadsAsOtherThanText(std::string_view s) {
  if (s.empty()) return true;
  if (ResolvePlainScalar(s).kind() != codec::Value::Kind::kString) return true;
  return IsBase60Number(s) || IsOldBoolean(s) || IsYaml11Number(s) || IsYaml11Timestamp(s) ||
         s == "<<" || s == "=";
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
      case 0xFFFE: out += "\\uFFFE"; continue;
      case 0xFFFF: out += "\\uFFFF"; continue;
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
      std::string key;
      AppendText(key, m->first, indent, true);
      if (key.size() > kMaxImplicitKeyBytes) {
        // YAML allows an implicit key of at most 1024 characters; a longer
        // one takes the explicit form, which every reader accepts.
        out += "? " + key + "\n";
        AppendIndent(out, indent);
      } else {
        out += key;
      }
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
  Builder builder;
  auto value = builder.Run(text);
  if (!value && !value.error().text.starts_with("While parsing config: "))
    return utils::Unexpected("While parsing config: " + value.error().text);
  return value;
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
