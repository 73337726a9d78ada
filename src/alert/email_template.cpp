/*
 * Provides a small HTML template language for the alert e-mail. Parse cuts text into literal nodes
 * and {{...}} action nodes. Each action is a field chain or a registered function, followed by
 * quoted-text or field-chain operands. Execute walks the nodes in order, resolves chains through a
 * callback supplied by the caller, and HTML-escapes each action's result. Parse checks function
 * names against the map it is given and keeps its own copy, so functions registered later are not
 * seen by a template already parsed.
 */
#include "alert/email_template.h"

#include <locale.h>
#include <time.h>
#include <wctype.h>

#include <cctype>
#include <cstdio>

#include "logger/logger.h"
#include "utils/format.h"

namespace alert {

const std::string_view alertEmailText =
    "\n"
    "<!DOCTYPE html>\n"
    "<html>\n"
    "<head>\n"
    "    <meta charset=\"UTF-8\">\n"
    "    <title>系统告警通知</title>\n"
    "    <style>\n"
    "        body { font-family: Arial, sans-serif; margin: 20px; }\n"
    "        .header { background-color: #f44336; color: white; padding: 15px; border-radius: 5px; }\n"
    "        .content { margin: 20px 0; }\n"
    "        .metric { background-color: #f5f5f5; padding: 10px; border-radius: 3px; margin: 10px 0; }\n"
    "        .severity-high { color: #d32f2f; font-weight: bold; }\n"
    "        .severity-warning { color: #f57c00; font-weight: bold; }\n"
    "        .timestamp { color: #666; font-size: 12px; }\n"
    "    </style>\n"
    "</head>\n"
    "<body>\n"
    "    <div class=\"header\">\n"
    "        <h2>\u26a0\ufe0f 系统告警通知</h2>\n"
    "    </div>\n"
    "    \n"
    "    <div class=\"content\">\n"
    "        <h3>告警详情</h3>\n"
    "        <p><strong>告警名称:</strong> {{.Alert.Rule.Name}}</p>\n"
    "        <p><strong>指标名称:</strong> {{.Alert.Rule.MetricName}}</p>\n"
    "        <p><strong>表达式:</strong> {{.Alert.Rule.Expression}}</p>\n"
    "        <p><strong>阈值:</strong> {{.Alert.Rule.Threshold}}</p>\n"
    "        <p><strong>当前值:</strong> {{.Metric.Value}}</p>\n"
    "        <p class=\"timestamp\"><strong>触发时间:</strong> {{.Metric.Timestamp.Format \"2006-01-02 "
    "15:04:05\"}}</p>\n"
    "        \n"
    "        <p><strong>建议操作:</strong></p>\n"
    "        <ul>\n"
    "            <li>检查相关服务状态</li>\n"
    "            <li>查看系统日志</li>\n"
    "            <li>评估系统性能</li>\n"
    "        </ul>\n"
    "    </div>\n"
    "    \n"
    "    <hr>\n"
    "    <div style=\"color: #888; font-size: 12px;\">\n"
    "        <p>此邮件由系统自动发送，请勿直接回复。</p>\n"
    "        <p>系统监控平台 - {{.CurrentTime}}</p>\n"
    "    </div>\n"
    "</body>\n"
    "</html>\n";

// Filled by InitTemplateFuncs; each template copies it when parsed.
TemplateFuncMap gTemplateFuncs;
// Set by InitEmailTemplate. Readers copy the shared_ptr, so a template stays alive while it
// executes.
std::shared_ptr<const HTMLTemplate> gAlertEmailTemplate;

namespace {

// Reads one action's tokens: field chains, identifiers and quoted texts.
class ActionLexer {
 public:
  explicit ActionLexer(std::string_view s) : s_(s) {}

  // Next token, or an empty one at the end. Quoted texts keep their quotes.
  utils::Result<std::string> Next() {
    while (!s_.empty() && std::isspace(static_cast<unsigned char>(s_.front()))) s_.remove_prefix(1);
    // An empty result marks the end. No real token is empty: identifiers need at least one
    // character, and quoted texts keep both quotes.
    if (s_.empty()) return std::string();
    if (s_.front() == '"') {
      std::string out = "\"";
      for (std::size_t i = 1; i < s_.size(); ++i) {
        char c = s_[i];
        if (c == '\\' && i + 1 < s_.size()) {
          char e = s_[++i];
          out.push_back(e == 'n' ? '\n' : e == 't' ? '\t' : e);
          continue;
        }
        if (c == '"') {
          // Consumes through the closing quote, so the next call starts after it.
          s_.remove_prefix(i + 1);
          return out + "\"";
        }
        out.push_back(c);
      }
      return utils::Unexpected("unterminated quoted string");
    }
    std::size_t n = 0;
    while (n < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[n])) || s_[n] == '_' || s_[n] == '.')) ++n;
    // Any other character, such as '|' or '(', stops the action.
    if (n == 0) return utils::Unexpected(std::string("unexpected \"") + s_.front() + "\" in action");
    std::string out(s_.substr(0, n));
    s_.remove_prefix(n);
    return out;
  }

 private:
  std::string_view s_;
};

// Splits a chain: ".Metric.Timestamp.Format" gives {Metric, Timestamp, Format}. Any empty segment
// is refused, which covers ".", ".a..b" and ".a.".
utils::Result<std::vector<std::string>> SplitPath(const std::string& token) {
  std::vector<std::string> path;
  std::size_t pos = 1;  // after the leading "."
  // The `<=` makes a trailing dot produce a final empty part, which is then refused: ".a." gets
  // pos 3 == size and part "".
  while (pos <= token.size()) {
    std::size_t end = std::min(token.find('.', pos), token.size());
    std::string part = token.substr(pos, end - pos);
    if (part.empty()) return utils::Unexpected("bad field chain \"" + token + "\"");
    path.push_back(part);
    pos = end + 1;
  }
  return path;
}

// Strings are inserted without quotes; every other kind goes through utils::FormatV.
std::string Text(const codec::Value& v) {
  return v.kind() == codec::Value::Kind::kString ? v.AsString() : utils::FormatV(v);
}

// Lower-cases every letter, not only ASCII: one code point at a time with
// the C.UTF-8 locale's tables, whatever the process locale is.
std::string ToLowerUnicode(std::string_view in) {
  // Created once. If the locale is missing, non-ASCII letters stay as they are.
  static locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  std::string out;
  std::size_t i = 0;
  while (i < in.size()) {
    auto c = static_cast<unsigned char>(in[i]);
    // The lead byte gives the length. A stray continuation byte (0x80–0xBF) or a sequence cut
    // short at the end is copied unchanged.
    std::size_t len = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
    if (len == 0 || i + len > in.size()) {  // not UTF-8: the byte stays
      out.push_back(in[i++]);
      continue;
    }
    // The mask keeps the lead byte's payload bits (0x1F, 0x0F or 0x07). Example: C3 84 gives
    // (0xC3&0x1F)<<6 | 0x04 = 0xC4, which lowers to 0xE4 and is written back as C3 A4.
    char32_t cp = len == 1 ? c : (c & (0xFF >> (len + 1)));
    for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(in[i + k]) & 0x3F);
    char32_t lower = cp;
    if (cp < 0x80) lower = static_cast<char32_t>(std::tolower(static_cast<int>(cp)));
    else if (utf8) lower = static_cast<char32_t>(towlower_l(static_cast<wint_t>(cp), utf8));
    // Re-encodes the lowered code point in as many bytes as its size needs.
    if (lower < 0x80) {
      out.push_back(static_cast<char>(lower));
    } else if (lower < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (lower >> 6)));
      out.push_back(static_cast<char>(0x80 | (lower & 0x3F)));
    } else if (lower < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (lower >> 12)));
      out.push_back(static_cast<char>(0x80 | ((lower >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (lower & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (lower >> 18)));
      out.push_back(static_cast<char>(0x80 | ((lower >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((lower >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (lower & 0x3F)));
    }
    i += len;
  }
  return out;
}

}  // namespace

// Works byte by byte: none of these bytes occur inside a multi-byte UTF-8 sequence, so such
// sequences pass through whole. NUL becomes U+FFFD.
std::string EscapeHTML(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '\0': out += "\xef\xbf\xbd"; break;
      case '"': out += "&#34;"; break;
      case '&': out += "&amp;"; break;
      case '\'': out += "&#39;"; break;
      case '+': out += "&#43;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

// The zero time, or a localtime failure, gives the fixed "0001-01-01 00:00:00". Other times are
// floored to whole seconds and shown in the local time zone.
std::string FormatTimeLayout(codec::Time t) {
  if (t == codec::kZeroTime) return "0001-01-01 00:00:00";
  time_t secs = static_cast<time_t>(std::chrono::floor<std::chrono::seconds>(t).time_since_epoch().count());
  struct tm tm;
  if (!localtime_r(&secs, &tm)) return "0001-01-01 00:00:00";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

utils::Result<std::shared_ptr<const HTMLTemplate>> HTMLTemplate::Parse(std::string name, std::string_view text,
                                                                       const TemplateFuncMap& funcs) {
  std::shared_ptr<HTMLTemplate> t(new HTMLTemplate());
  t->name_ = std::move(name);
  t->funcs_ = funcs;
  // Counts newlines ahead of each node, so errors can report the line where a node starts.
  int line = 1;
  auto fail = [&](const std::string& why) {
    return utils::Unexpected("template: " + t->name_ + ":" + std::to_string(line) + ": " + why);
  };
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t open = text.find("{{", pos);
    // With no further "{{", a length of npos takes the rest of the text as the last literal.
    std::string_view literal = text.substr(pos, open == std::string_view::npos ? open : open - pos);
    if (!literal.empty()) t->nodes_.push_back(Node{false, std::string(literal), {}, {}, {}, line});
    for (char c : literal) line += c == '\n';
    if (open == std::string_view::npos) break;
    // The first "}}" after the opening ends the action, even one inside a quoted text.
    std::size_t close = text.find("}}", open + 2);
    if (close == std::string_view::npos) return fail("unclosed action");
    std::string_view body = text.substr(open + 2, close - open - 2);

    Node node;
    node.is_action = true;
    node.line = line;
    ActionLexer lex(body);
    std::vector<std::string> tokens;
    for (;;) {
      auto tok = lex.Next();
      if (!tok) return fail(tok.error().text);
      if (tok->empty()) break;
      tokens.push_back(*tok);
    }
    // An action with nothing in it, like "{{ }}", is refused.
    if (tokens.empty()) return fail("missing value for command");
    if (tokens[0].front() == '.') {
      auto path = SplitPath(tokens[0]);
      if (!path) return fail(path.error().text);
      node.path = *path;
    } else if (tokens[0].front() == '"') {
      return fail("a text cannot be called");
    } else {
      // Functions are resolved at parse time; a name not in the map is refused before any
      // execution.
      if (!funcs.contains(tokens[0])) return fail("function \"" + tokens[0] + "\" not defined");
      node.func = tokens[0];
    }
    for (std::size_t i = 1; i < tokens.size(); ++i) {
      Arg arg;
      if (tokens[i].front() == '"') {
        // Only the quotes are stripped here; the lexer has already decoded the escapes.
        arg.text = tokens[i].substr(1, tokens[i].size() - 2);
      } else if (tokens[i].front() == '.') {
        auto path = SplitPath(tokens[i]);
        if (!path) return fail(path.error().text);
        arg.is_path = true;
        arg.path = *path;
      } else {
        // Identifiers may appear only as the first token; as operands they are refused.
        return fail("unexpected \"" + tokens[i] + "\" in operand");
      }
      node.args.push_back(std::move(arg));
    }
    // Counted only after node.line is set, so an action's errors point to the line of its opening
    // "{{".
    for (char c : body) line += c == '\n';
    t->nodes_.push_back(std::move(node));
    pos = close + 2;
  }
  return std::shared_ptr<const HTMLTemplate>(std::move(t));
}

// Operand chains are resolved with no arguments; the command chain gets the operands. Example:
// {{.Metric.Timestamp.Format "X"}} calls data({Metric,Timestamp,Format}, {"X"}). The first failure
// returns an error and discards all output.
utils::Result<std::string> HTMLTemplate::Execute(const TemplateData& data) const {
  std::string out;
  for (const Node& node : nodes_) {
    if (!node.is_action) {
      out += node.text;
      continue;
    }
    auto where = [&](const utils::Error& e) {
      return utils::Unexpected("template: " + name_ + ":" + std::to_string(node.line) + ": " + e.text);
    };
    TemplateArgs args;
    for (const Arg& a : node.args) {
      if (!a.is_path) {
        args.emplace_back(a.text);
        continue;
      }
      auto v = data(a.path, {});
      if (!v) return where(v.error());
      args.push_back(*v);
    }
    // The find cannot miss: Parse admitted only names present in this same copy of the map.
    utils::Result<codec::Value> value = node.func.empty() ? data(node.path, args) : funcs_.find(node.func)->second(args);
    if (!value) return where(value.error());
    // Every action's result is escaped; literal text from the template is inserted as written.
    out += EscapeHTML(Text(*value));
  }
  return out;
}

void InitTemplateFuncs() {
  gTemplateFuncs = {
      {"ToLower",
       [](const TemplateArgs& args) -> utils::Result<codec::Value> {
         if (args.size() != 1) return utils::Unexpected("ToLower takes one argument");
         // Accepts any kind of value, lowering the text that Text produces for it.
         return codec::Value(ToLowerUnicode(Text(args[0])));
       }},
      {"FormatTime",
       [](const TemplateArgs& args) -> utils::Result<codec::Value> {
         if (args.size() != 1 || args[0].kind() != codec::Value::Kind::kTime)
           return utils::Unexpected("FormatTime takes one time");
         return codec::Value(FormatTimeLayout(args[0].AsTime()));
       }},
  };
}

void InitEmailTemplate() {
  // alertEmailText calls no functions, so it parses even when gTemplateFuncs is empty.
  auto parsed = HTMLTemplate::Parse("alertEmail", alertEmailText, gTemplateFuncs);
  if (!parsed) logger::SystemLogger->Fatal("Failed to parse the e-mail template", {logger::Err(parsed.error())});
  gAlertEmailTemplate = *parsed;
}

}  // namespace alert
