// The alert rule expression language: reading an expression text into
// tokens, checking their order, building the tree by precedence and
// evaluating it against named values.
//
//   auto hit = alert::expr::Evaluate("total_cpu_percent>80",
//                                    {{"total_cpu_percent", codec::Value(85.5)}});
//   // hit.value() is the boolean true
//
// Nothing is kept between calls and nothing is logged: every failure is an
// error value whose text is the language's own message, for the caller to
// log. Any number of threads may parse and evaluate at the same time.
//
// Values during evaluation are numbers (64-bit floats; there are no
// integers), texts, booleans, lists (made by ","), patterns (a text literal
// right after "=~" or "!~") and nothing. A named value is converted when it
// is looked up: a whole number of any width (and a 32-bit float) becomes a
// number, a text a text, a boolean a boolean, null nothing; anything else (an
// array or object handed in, such as the volume records of "disk_usage", or a
// time) stays a foreign value: it is no list for "in", and arithmetic and
// ordering reject it with the type messages.
//
// The result comes back as a codec::Value: a number as a double, a text as a
// string, a boolean as a bool, nothing as null, a list as an Array of its
// elements converted the same way, a pattern as its source text, and a
// foreign value as it was handed in.
//
// Conversions of numbers to integers are defined for every double: "&", "|",
// "^" and "~" truncate toward zero to a signed 64-bit integer, saturating at
// its limits for values (and infinities) beyond them, NaN giving 0; "<<" and
// ">>" take both sides as unsigned 64-bit integers the same way, a negative
// value wrapping from its signed form, and a shift by 64 or more gives 0.
//
// Hand-edited rule files reach this code, so an expression is bounded: more
// than kMaxExpressionBytes bytes, or parentheses nested more than
// kMaxNestingDepth deep, fail with a clear error before any tree is built.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codec/value.h"
#include "utils/result.h"

namespace re2 {
class RE2;
}

namespace alert::expr {

inline constexpr std::size_t kMaxExpressionBytes = 4096;
inline constexpr int kMaxNestingDepth = 100;

// Token kinds, in the order of their names: KindName gives the text the
// syntax messages print ("UNKNOWN", "PREFIX", ...).
enum class TokenKind {
  kUnknown,
  kPrefix,
  kNumeric,
  kBoolean,
  kString,
  kPattern,
  kTime,
  kVariable,
  kFunction,
  kSeparator,
  kComparator,
  kLogicalOp,
  kModifier,
  kClause,
  kClauseClose,
  kTernary,
};

std::string_view KindName(TokenKind kind);

// A moment read from a quoted date or time, with the zone it was read in.
struct Moment {
  enum class Zone { kLocal, kUtc, kFixed };
  int64_t unix_seconds = 0;  // whole seconds since 1970-01-01 00:00:00 UTC, rounded down
  int32_t nanos = 0;         // 0 to 999999999
  Zone zone = Zone::kLocal;
  int32_t fixed_offset = 0;  // seconds east of UTC, for kFixed
  std::string fixed_name;    // abbreviation of a kFixed zone; may be empty
};

struct Token {
  TokenKind kind = TokenKind::kUnknown;
  // The operator text ("in" for both "in" and "IN"), the name, the literal
  // text without quotes, or a pattern's source.
  std::string text;
  double number = 0;     // kNumeric
  bool boolean = false;  // kBoolean
  Moment moment;         // kTime
  std::shared_ptr<const re2::RE2> pattern;  // kPattern

  // The value as the syntax messages print it: 80, 1e+06, true, a text, a
  // pattern's source, "2024-01-02 00:00:00 +0800 CST", 40 and 41 for the
  // parentheses.
  std::string ValueText() const;
};

// Reads and checks an expression: lexing, parenthesis balance, the syntax
// state table, then compilation of the text literals after "=~" and "!~".
// The function table is always empty, so a name followed by "(" is an
// undefined function. The first failure ends it with that step's message.
utils::Result<std::vector<Token>> ReadTokens(std::string_view expression);

using Parameters = std::map<std::string, codec::Value>;

// A parsed expression; evaluation never changes it.
class Expression {
 public:
  struct Node;
  Expression();
  Expression(Expression&&) noexcept;
  Expression& operator=(Expression&&) noexcept;
  ~Expression();

  // Evaluates against the named values. A name the map lacks fails with
  // "No parameter '<name>' found."; operand types are checked after the
  // short-circuit decision of "&&", "||", "?", ":" and "??".
  utils::Result<codec::Value> Evaluate(const Parameters& parameters) const;

 private:
  friend class Planner;
  std::vector<Node> nodes_;
  int root_ = -1;  // -1: the expression is nothing, as "()" is
};

// Reads, checks and builds the tree by precedence, grouping from the left at
// every level.
utils::Result<Expression> Parse(std::string_view expression);

// Parse then evaluate: what the alert engine calls for each metric, after it
// has removed every "$" from the rule's expression.
utils::Result<codec::Value> Evaluate(std::string_view expression, const Parameters& parameters);

}  // namespace alert::expr
