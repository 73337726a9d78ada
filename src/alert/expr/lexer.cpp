// Reading an expression into tokens and checking them: the first half of
// parsing. Character classes are Unicode's (through ICU), with the ASCII
// range answered directly since rules are almost always plain ASCII.
#include <re2/re2.h>
#include <unicode/uchar.h>

#include <array>
#include <charconv>
#include <string>

#include "alert/expr/expression.h"
#include "alert/expr/moment.h"
#include "utils/format.h"

namespace alert::expr {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// The code point at `s[i]` and its length in bytes; a byte that starts no
// well-formed UTF-8 sequence reads as U+FFFD of length 1.
char32_t DecodeAt(std::string_view s, std::size_t i, std::size_t& len) {
  // Reads one code point at byte offset i; every failure path leaves len at 1, so the caller skips
  // only the bad lead byte and reads the byte after it afresh.
  const auto b0 = static_cast<unsigned char>(s[i]);
  len = 1;
  if (b0 < 0x80) return b0;
  int need = 0;
  char32_t c = 0, min = 0;
  if ((b0 & 0xE0) == 0xC0) need = 1, c = b0 & 0x1F, min = 0x80;
  else if ((b0 & 0xF0) == 0xE0) need = 2, c = b0 & 0x0F, min = 0x800;
  else if ((b0 & 0xF8) == 0xF0) need = 3, c = b0 & 0x07, min = 0x10000;
  else return kReplacement;
  // The continuation bytes are s[i+1] to s[i+need], so a sequence cut off by the end fails here:
  // with size 2, i 0 and a three-byte lead (need 2), 2 >= 2 gives U+FFFD.
  if (i + need >= s.size()) return kReplacement;
  for (int k = 1; k <= need; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return kReplacement;
    c = (c << 6) | (b & 0x3F);
  }
  // Rejects overlong forms (C0 80 decodes to 0, below min 0x80), values beyond U+10FFFF and UTF-16
  // surrogates, so only well-formed UTF-8 gets a length above 1.
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return kReplacement;
  len = static_cast<std::size_t>(need) + 1;
  return c;
}

// Encodes a code point of at most U+10FFFF; here it is only called with kReplacement, appending
// its three bytes.
void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The ASCII branch accepts the space and the control characters tab through carriage return (0x09
// to 0x0D); everything above goes to ICU.
bool IsSpace(char32_t c) {
  if (c < 0x80) return c == ' ' || (c >= '\t' && c <= '\r');
  return u_isUWhiteSpace(static_cast<UChar32>(c));
}
bool IsLetter(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  return u_isalpha(static_cast<UChar32>(c));
}
bool IsDigit(char32_t c) {
  if (c < 0x80) return c >= '0' && c <= '9';
  return u_isdigit(static_cast<UChar32>(c));
}

// One bit per token kind; the 16 kinds fit in the 32-bit masks below.
constexpr uint32_t Bit(TokenKind k) { return 1u << static_cast<int>(k); }

// may_end says an expression may stop after a token of this kind; next is the mask of kinds
// allowed to follow it.
struct StateRule {
  bool may_end;
  uint32_t next;
};

using K = TokenKind;
// The kinds that may open an expression or follow "(".
constexpr uint32_t kStartNext = Bit(K::kPrefix) | Bit(K::kNumeric) | Bit(K::kBoolean) |
                                Bit(K::kVariable) | Bit(K::kPattern) | Bit(K::kFunction) |
                                Bit(K::kString) | Bit(K::kTime) | Bit(K::kClause);
// The kinds that may follow a finished value; it has no kPrefix, which is how the lexer tells a
// binary "-" from a unary one.
constexpr uint32_t kValueNext = Bit(K::kModifier) | Bit(K::kComparator) | Bit(K::kLogicalOp) |
                                Bit(K::kClauseClose) | Bit(K::kTernary) | Bit(K::kSeparator);

// The syntax state table, indexed by the kind of the previous token.
constexpr std::array<StateRule, 16> kStates = [] {
  // All 16 kinds get an entry, and kUnknown stands for the start, before any token.
  std::array<StateRule, 16> t{};
  auto set = [&t](K k, bool may_end, uint32_t next) { t[static_cast<int>(k)] = {may_end, next}; };
  set(K::kUnknown, false, kStartNext);
  set(K::kClause, false, kStartNext | Bit(K::kClauseClose));
  set(K::kClauseClose, true,
      Bit(K::kComparator) | Bit(K::kModifier) | Bit(K::kNumeric) | Bit(K::kBoolean) |
          Bit(K::kVariable) | Bit(K::kString) | Bit(K::kPattern) | Bit(K::kTime) |
          Bit(K::kClause) | Bit(K::kClauseClose) | Bit(K::kLogicalOp) | Bit(K::kTernary) |
          Bit(K::kSeparator));
  for (K k : {K::kNumeric, K::kBoolean, K::kString, K::kVariable}) set(k, true, kValueNext);
  for (K k : {K::kTime, K::kPattern}) set(k, true, kValueNext & ~Bit(K::kTernary));
  set(K::kModifier, false,
      Bit(K::kPrefix) | Bit(K::kNumeric) | Bit(K::kVariable) | Bit(K::kFunction) |
          Bit(K::kString) | Bit(K::kBoolean) | Bit(K::kClause) | Bit(K::kClauseClose));
  set(K::kComparator, false,
      Bit(K::kPrefix) | Bit(K::kNumeric) | Bit(K::kBoolean) | Bit(K::kVariable) |
          Bit(K::kFunction) | Bit(K::kString) | Bit(K::kTime) | Bit(K::kClause) |
          Bit(K::kClauseClose) | Bit(K::kPattern));
  set(K::kLogicalOp, false,
      Bit(K::kPrefix) | Bit(K::kNumeric) | Bit(K::kBoolean) | Bit(K::kVariable) |
          Bit(K::kFunction) | Bit(K::kString) | Bit(K::kTime) | Bit(K::kClause) |
          Bit(K::kClauseClose));
  set(K::kPrefix, false,
      Bit(K::kNumeric) | Bit(K::kBoolean) | Bit(K::kVariable) | Bit(K::kFunction) |
          Bit(K::kClause) | Bit(K::kClauseClose));
  set(K::kTernary, false,
      Bit(K::kPrefix) | Bit(K::kNumeric) | Bit(K::kBoolean) | Bit(K::kString) | Bit(K::kTime) |
          Bit(K::kVariable) | Bit(K::kFunction) | Bit(K::kClause) | Bit(K::kSeparator));
  set(K::kFunction, false, Bit(K::kClause));
  set(K::kSeparator, false,
      Bit(K::kPrefix) | Bit(K::kNumeric) | Bit(K::kBoolean) | Bit(K::kString) | Bit(K::kTime) |
          Bit(K::kVariable) | Bit(K::kFunction) | Bit(K::kClause));
  return t;
}();

bool Allows(TokenKind state, TokenKind next) {
  return (kStates[static_cast<int>(state)].next & Bit(next)) != 0;
}

bool IsOneOf(std::string_view s, std::initializer_list<std::string_view> set) {
  for (auto v : set)
    if (s == v) return true;
  return false;
}

// A decimal literal: digits with at most one point, no sign or exponent.
// Too large fails; too small to represent reads as 0.
bool ParseDecimal(std::string_view run, double& out) {
  // Checks the run's characters itself, so from_chars sees only digits and at most one point;
  // "1.2.3" fails here with points 2.
  int points = 0, digits = 0;
  bool whole_part_nonzero = false;
  for (char c : run) {
    if (c == '.') {
      ++points;
    } else if (c >= '0' && c <= '9') {
      ++digits;
      if (points == 0 && c != '0') whole_part_nonzero = true;
    } else {
      return false;
    }
  }
  if (points > 1 || digits == 0) return false;
  auto [end, ec] = std::from_chars(run.data(), run.data() + run.size(), out,
                                   std::chars_format::fixed);
  // Out of range with a nonzero whole part means too large and fails; otherwise the value is too
  // small, such as a point followed by hundreds of zeros and a 1, and reads as 0.
  if (ec == std::errc::result_out_of_range) {
    if (whole_part_nonzero) return false;
    out = 0;
    return true;
  }
  return ec == std::errc() && end == run.data() + run.size();
}

// Walks s_ by byte offset: Peek decodes the character at pos_ and remembers its length in
// next_len_, and Advance moves by that length, so each Advance must come after a Peek at the same
// position.
class Lexer {
 public:
  explicit Lexer(std::string_view text) : s_(text) {}

  // state is the kind of the previous token, used only to tell a prefix operator from a modifier;
  // the full syntax check runs later in CheckSyntax.
  utils::Status Run(std::vector<Token>& tokens) {
    TokenKind state = TokenKind::kUnknown;
    for (;;) {
      while (pos_ < s_.size() && IsSpace(Peek())) Advance();
      if (pos_ >= s_.size()) return utils::Ok();
      Token t;
      if (auto st = ReadToken(state, FollowsMatchOperator(tokens), t); !st) return st;
      state = t.kind;
      tokens.push_back(std::move(t));
    }
  }

 private:
  char32_t Peek() {
    std::size_t len;
    char32_t c = DecodeAt(s_, pos_, len);
    next_len_ = len;
    return c;
  }
  void Advance() { pos_ += next_len_; }

  // Appends the character just peeked and moves past it; a byte that was no
  // well-formed UTF-8 goes in as U+FFFD.
  void TakeCurrent(char32_t c, std::string& out) {
    // A well-formed U+FFFD in the text has next_len_ 3 and is copied as it stands; only a
    // malformed single byte is replaced.
    if (c == kReplacement && next_len_ == 1) AppendUtf8(out, c);
    else out.append(s_.data() + pos_, next_len_);
    Advance();
  }

  static utils::Status EscapeAtEnd() {
    return utils::Unexpected("Escape character '\\' at the end of the expression");
  }

  // Takes the character after a backslash, whatever it is, into `out`.
  utils::Status TakeEscaped(std::string& out) {
    // Skips the backslash, whose Peek left next_len_ at 1, then takes the next character even if
    // it is a quote, a bracket or white space.
    Advance();
    if (pos_ >= s_.size()) return EscapeAtEnd();
    TakeCurrent(Peek(), out);
    return utils::Ok();
  }

  // The longest run of characters that `accept`, ending at white space.
  template <class Accept>
  utils::Status ReadRun(Accept accept, std::string& out) {
    while (pos_ < s_.size()) {
      char32_t c = Peek();
      if (c == '\\') {
        if (auto st = TakeEscaped(out); !st) return st;
        continue;
      }
      // The stopping character is not consumed; it starts the next token.
      if (IsSpace(c) || !accept(c)) break;
      TakeCurrent(c, out);
    }
    return utils::Ok();
  }

  // Everything up to the next character that `closes` (consumed), white
  // space included. False when the text ends first.
  template <class Closes>
  utils::Result<bool> ReadEnclosed(Closes closes, std::string& out) {
    while (pos_ < s_.size()) {
      char32_t c = Peek();
      if (c == '\\') {
        if (auto st = TakeEscaped(out); !st) return utils::Unexpected(st.error());
        continue;
      }
      // The closing character is consumed but not stored in out.
      if (closes(c)) {
        Advance();
        return true;
      }
      TakeCurrent(c, out);
    }
    return false;
  }

  // A text right after "=~" or "!~" is a pattern, whatever else it could
  // read as: '2024-01-02' there matches those characters, not a moment.
  static bool FollowsMatchOperator(const std::vector<Token>& tokens) {
    if (tokens.empty()) return false;
    const Token& op = tokens.back();
    return op.kind == TokenKind::kComparator && (op.text == "=~" || op.text == "!~");
  }

  utils::Status ReadToken(TokenKind state, bool pattern_place, Token& t) {
    const char32_t c = Peek();
    // Digits are tested before letters, so no name starts with a digit; a run of digits and points
    // goes to ParseDecimal whole, and the error text ends in a newline.
    if (IsDigit(c) || c == '.') {
      std::string run;
      if (auto st = ReadRun([](char32_t ch) { return IsDigit(ch) || ch == '.'; }, run); !st)
        return st;
      if (!ParseDecimal(run, t.number))
        return utils::Unexpected("Unable to parse numeric value '" + run + "' to float64\n");
      t.kind = TokenKind::kNumeric;
      return utils::Ok();
    }
    if (c == ',') {
      Advance();
      t.kind = TokenKind::kSeparator;
      t.text = ",";
      return utils::Ok();
    }
    if (c == '[') {
      Advance();
      // Any characters up to "]" form the name, so "[cpu load]" names "cpu load"; a backslash lets
      // "]" itself into the name.
      auto closed = ReadEnclosed([](char32_t ch) { return ch == ']'; }, t.text);
      if (!closed) return utils::Unexpected(closed.error());
      if (!*closed) return utils::Unexpected("Unclosed parameter bracket");
      t.kind = TokenKind::kVariable;
      return utils::Ok();
    }
    if (IsLetter(c)) {
      auto name_char = [](char32_t ch) { return IsLetter(ch) || IsDigit(ch) || ch == '_'; };
      if (auto st = ReadRun(name_char, t.text); !st) return st;
      // Only these exact spellings are keywords: "True" or "In" read as variables.
      if (t.text == "true" || t.text == "false") {
        t.kind = TokenKind::kBoolean;
        t.boolean = t.text == "true";
        t.text.clear();
      } else if (t.text == "in" || t.text == "IN") {
        t.kind = TokenKind::kComparator;
        t.text = "in";
      } else {
        t.kind = TokenKind::kVariable;
      }
      return utils::Ok();
    }
    if (c == '\'' || c == '"') {
      Advance();
      // Either quote ends the literal, whichever one opened it: 'abc" is a complete text.
      auto closed = ReadEnclosed([](char32_t ch) { return ch == '\'' || ch == '"'; }, t.text);
      if (!closed) return utils::Unexpected(closed.error());
      if (!*closed) return utils::Unexpected("Unclosed string literal");
      // Outside a pattern place, a text ParseMoment accepts becomes a time token; any other text
      // stays a text.
      if (auto moment = pattern_place ? std::nullopt : ParseMoment(t.text)) {
        t.kind = TokenKind::kTime;
        t.moment = *moment;
      } else {
        t.kind = TokenKind::kString;
      }
      return utils::Ok();
    }
    if (c == '(' || c == ')') {
      Advance();
      t.kind = c == '(' ? TokenKind::kClause : TokenKind::kClauseClose;
      return utils::Ok();
    }

    // Anything that is no letter, digit, parenthesis or quote joins the operator run, which ends
    // only at one of those or at white space; "a>-1" therefore reads ">-" as one run and fails
    // with "Invalid token: '>-'".
    auto operator_char = [](char32_t ch) {
      return !IsLetter(ch) && !IsDigit(ch) && ch != '(' && ch != ')' && ch != '\'' && ch != '"';
    };
    if (auto st = ReadRun(operator_char, t.text); !st) return st;
    const std::string& op = t.text;
    // "-" in "-1" or "2*-x"... after the start or an operator it is a prefix; after a value, as in
    // "2-1", the state table refuses kPrefix and it becomes a modifier.
    if (Allows(state, TokenKind::kPrefix) && IsOneOf(op, {"-", "!", "~"}))
      t.kind = TokenKind::kPrefix;
    else if (IsOneOf(op, {"+", "-", "*", "/", "%", "**", "&", "|", "^", "<<", ">>"}))
      t.kind = TokenKind::kModifier;
    else if (IsOneOf(op, {"&&", "||"}))
      t.kind = TokenKind::kLogicalOp;
    else if (IsOneOf(op, {"==", "!=", ">", ">=", "<", "<=", "=~", "!~"}))
      t.kind = TokenKind::kComparator;
    else if (IsOneOf(op, {"?", ":", "??"}))
      t.kind = TokenKind::kTernary;
    else
      return utils::Unexpected("Invalid token: '" + op + "'");
    return utils::Ok();
  }

  std::string_view s_;
  std::size_t pos_ = 0;
  std::size_t next_len_ = 1;
};

// Only the final depth is checked, so ")(" passes here and is left to CheckSyntax; deepest is the
// greatest number of "(" open at once.
utils::Status CheckBalance(const std::vector<Token>& tokens) {
  int depth = 0, deepest = 0;
  for (const Token& t : tokens) {
    if (t.kind == TokenKind::kClause) deepest = std::max(deepest, ++depth);
    else if (t.kind == TokenKind::kClauseClose) --depth;
  }
  if (depth != 0) return utils::Unexpected("Unbalanced parenthesis");
  if (deepest > kMaxNestingDepth)
    return utils::Unexpected("Parentheses nested more than " + std::to_string(kMaxNestingDepth) +
                             " deep");
  return utils::Ok();
}

utils::Status CheckSyntax(const std::vector<Token>& tokens) {
  TokenKind state = TokenKind::kUnknown;
  const Token* previous = nullptr;
  for (const Token& t : tokens) {
    if (!Allows(state, t.kind)) {
      // The lexer never makes function tokens, and kValueNext has no kClause, so "name(" always
      // lands here.
      if (previous != nullptr && previous->kind == TokenKind::kVariable &&
          t.kind == TokenKind::kClause)
        return utils::Unexpected("Undefined function " + previous->text);
      // For "1 2" the message reads "Cannot transition token types from NUMERIC [1] to NUMERIC
      // [2]"; a first token that cannot open an expression prints UNKNOWN [<nil>].
      std::string from = std::string(KindName(state)) + " [" +
                         (previous != nullptr ? previous->ValueText() : "<nil>") + "]";
      std::string to = std::string(KindName(t.kind)) + " [" + t.ValueText() + "]";
      return utils::Unexpected("Cannot transition token types from " + from + " to " + to);
    }
    state = t.kind;
    previous = &t;
  }
  // "1 +" ends on a modifier and fails here, as does an expression with no tokens, since the start
  // state may not end.
  if (!kStates[static_cast<int>(state)].may_end)
    return utils::Unexpected("Unexpected end of expression");
  return utils::Ok();
}

// Runs after CheckSyntax, so the state table saw these tokens as STRING; only here does a text
// after "=~" or "!~" become a pattern.
utils::Status CompilePatterns(std::vector<Token>& tokens) {
  for (std::size_t i = 1; i < tokens.size(); ++i) {
    const Token& op = tokens[i - 1];
    Token& t = tokens[i];
    if (t.kind != TokenKind::kString || op.kind != TokenKind::kComparator ||
        (op.text != "=~" && op.text != "!~"))
      continue;
    RE2::Options options;
    // Keeps RE2 from logging a bad pattern; its error text becomes the returned message.
    options.set_log_errors(false);
    auto re = std::make_shared<const RE2>(t.text, options);
    if (!re->ok()) return utils::Unexpected(re->error());
    t.kind = TokenKind::kPattern;
    t.pattern = std::move(re);
  }
  return utils::Ok();
}

}  // namespace

std::string_view KindName(TokenKind kind) {
  // Listed in the enum's order, because the kind's number indexes this array.
  static constexpr std::array<std::string_view, 16> kNames = {
      "UNKNOWN",   "PREFIX",     "NUMERIC",   "BOOLEAN",  "STRING", "PATTERN",
      "TIME",      "VARIABLE",   "FUNCTION",  "SEPARATOR", "COMPARATOR", "LOGICALOP",
      "MODIFIER",  "CLAUSE",     "CLAUSE_CLOSE", "TERNARY"};
  return kNames[static_cast<std::size_t>(kind)];
}

std::string Token::ValueText() const {
  switch (kind) {
    case TokenKind::kUnknown: return "<nil>";
    case TokenKind::kNumeric: return utils::FormatFloat(number);
    case TokenKind::kBoolean: return boolean ? "true" : "false";
    case TokenKind::kTime: return FormatMoment(moment);
    // The parentheses print as their character codes, 40 for "(" and 41 for ")".
    case TokenKind::kClause: return "40";
    case TokenKind::kClauseClose: return "41";
    default: return text;
  }
}

utils::Result<std::vector<Token>> ReadTokens(std::string_view expression) {
  // The limit counts bytes and is checked before any lexing.
  if (expression.size() > kMaxExpressionBytes)
    return utils::Unexpected("Expression longer than " + std::to_string(kMaxExpressionBytes) +
                             " bytes");
  std::vector<Token> tokens;
  // Only a starting capacity; a dense text such as "1+1" has more tokens than this and the vector
  // grows.
  tokens.reserve(expression.size() / 2 + 1);
  // The steps run in order and the first failure returns its own message, so balance and depth are
  // known before the state table is walked.
  if (auto st = Lexer(expression).Run(tokens); !st) return utils::Unexpected(st.error());
  if (auto st = CheckBalance(tokens); !st) return utils::Unexpected(st.error());
  if (auto st = CheckSyntax(tokens); !st) return utils::Unexpected(st.error());
  if (auto st = CompilePatterns(tokens); !st) return utils::Unexpected(st.error());
  return tokens;
}

}  // namespace alert::expr
