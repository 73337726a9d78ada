/*
 * Checks the alert expression language through three entry points. ReadTokens splits a text into
 * typed tokens. Parse checks syntax and bounds and returns a form that can be evaluated many
 * times. Evaluate parses and runs an expression against named Parameters in one call. Each test is
 * a table of expressions whose expected texts, error messages included, are compared exactly, with
 * results rendered through utils::FormatV behind a kind prefix. The suite fixes the local zone
 * first, because date texts are read in it.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "alert/expr/expression.h"
#include "utils/format.h"

namespace alert::expr {
namespace {

// Dates read in the local zone; a zone with an abbreviation and no daylight
// saving keeps the printed moments stable.
class ExprTest : public ::testing::Test {
 protected:
  // Runs once before the suite; tzset makes the C library's local-time functions read the new TZ.
  static void SetUpTestSuite() {
    // The 1 overwrites any TZ already set.
    setenv("TZ", "Asia/Shanghai", 1);
    tzset();
  }
};

// "kind:text" of a result, or "error:" and the message.
std::string Describe(const utils::Result<codec::Value>& result) {
  // A failed result shows its message. The kind prefix tells a number 1 from a text "1", which
  // FormatV prints alike.
  if (!result) return "error:" + result.error().text;
  using K = codec::Value::Kind;
  const codec::Value& v = *result;
  switch (v.kind()) {
    case K::kNull: return "null";
    case K::kBool: return "bool:" + utils::FormatV(v);
    case K::kDouble: return "number:" + utils::FormatV(v);
    case K::kString: return "text:" + utils::FormatV(v);
    case K::kArray: return "list:" + utils::FormatV(v);
    default: return "other:" + utils::FormatV(v);
  }
}

std::string ParseError(std::string_view expression) {
  auto parsed = Parse(expression);
  // Success is marked with "(parsed)", so a case that expects a message fails with a readable
  // value.
  return parsed ? "(parsed)" : parsed.error().text;
}

// 2024-01-02 00:00:00 in Asia/Shanghai (+08:00).
constexpr double kJan2Shanghai = 1704153600.0 - 8 * 3600;

// When both sides are literal texts, a pattern is compiled while parsing, so a bad one fails Parse
// with the bare message. A pattern taken from a parameter fails only when evaluated, with a longer
// message.
TEST_F(ExprTest, SyntaxMessages) {
  struct Case {
    std::string expression;
    std::string message;
  };
  // Operator characters run together into one token, so "memory_used>-1" fails on '>-', while "x >
  // -1" with a blank parses. A dot is not part of a name, so "a.b" is read as a number and such
  // names need brackets. A backslash takes the next character as is, so "1\a" is read as "1a". 401
  // digits overflow a double and are rejected like any bad number. Numbers in messages use the
  // shortest form, so 1000000 shows as "1e+06", and a clause shows 40, the character code of '('.
  const std::vector<Case> cases = {
      {"> 5", "Cannot transition token types from UNKNOWN [<nil>] to COMPARATOR [>]"},
      {"memory_used>-1", "Invalid token: '>-'"},
      {"x>.5", "Invalid token: '>.'"},
      {"x>[y]", "Invalid token: '>['"},
      {"x ! 1", "Invalid token: '!'"},
      {"x $ 1", "Invalid token: '$'"},
      {"(x > 1", "Unbalanced parenthesis"},
      {"x > 1)", "Unbalanced parenthesis"},
      {"x >", "Unexpected end of expression"},
      {"", "Unexpected end of expression"},
      {" \t\n", "Unexpected end of expression"},
      {"x > 1)(", "Unexpected end of expression"},
      {"f(1)", "Undefined function f"},
      {"5 (1)", "Cannot transition token types from NUMERIC [5] to CLAUSE [40]"},
      {"a.b > 500", "Unable to parse numeric value '.' to float64\n"},
      {"process.total.count > 500", "Unable to parse numeric value '.' to float64\n"},
      {"x > 1..2", "Unable to parse numeric value '1..2' to float64\n"},
      {"x > 1\\a", "Unable to parse numeric value '1a' to float64\n"},
      {"x > 1\xd9\xa3", "Unable to parse numeric value '1\xd9\xa3' to float64\n"},  // Arabic-Indic 3
      {"x > 1" + std::string(400, '0'), "Unable to parse numeric value '1" +
                                            std::string(400, '0') + "' to float64\n"},
      {"x > 'abc", "Unclosed string literal"},
      {"x > 'abc\\'", "Unclosed string literal"},
      {"[x > 1", "Unclosed parameter bracket"},
      {"1000000 2", "Cannot transition token types from NUMERIC [1e+06] to NUMERIC [2]"},
      {"0.5 true", "Cannot transition token types from NUMERIC [0.5] to BOOLEAN [true]"},
      {"(,)", "Cannot transition token types from CLAUSE [40] to SEPARATOR [,]"},
      {"IN 5", "Cannot transition token types from UNKNOWN [<nil>] to COMPARATOR [in]"},
      {"x y", "Cannot transition token types from VARIABLE [x] to VARIABLE [y]"},
      {"- - 1", "Cannot transition token types from PREFIX [-] to MODIFIER [-]"},
      {"'2024-01-02' 5",
       "Cannot transition token types from TIME [2024-01-02 00:00:00 +0800 CST] to NUMERIC [5]"},
      {"x + '2024-01-02'",
       "Cannot transition token types from MODIFIER [+] to TIME [2024-01-02 00:00:00 +0800 CST]"},
      {"'a' =~ '['", "missing ]: ["},
      {"'a' =~ '(b'", "missing ): (b"},
      {"true ? , 1", "Unable to plan token kind: 'SEPARATOR', value: ','"},
      {"x\\", "Escape character '\\' at the end of the expression"},
      {"'abc\\", "Escape character '\\' at the end of the expression"},
  };
  // Each failure prints the expression it came from.
  for (const Case& c : cases) EXPECT_EQ(ParseError(c.expression), c.message) << c.expression;
}

// Whole numbers of any width, and floats, become numbers. 2 ** 3 ** 2 gives 64, grouping as (2 **
// 3) ** 2, and -2 ** 2 gives 4 because the prefix binds first. Remainders take the left operand's
// sign: 7 % -3 is 1 and -7 % 3 is -1. Dividing by zero gives an infinity or NaN, not an error.
TEST_F(ExprTest, ResultsAndTypeMessages) {
  struct Case {
    std::string expression;
    Parameters parameters;
    std::string want;
  };
  // A list holding one record, shaped like the disk_usage samples; it prints as "[{/ 42.5}]"
  // because records show only their values.
  const codec::Value disks(codec::Array{codec::Value(codec::Members{{"path", codec::Value("/")},
                                                                     {"used", codec::Value(42.5)}})});
  // Bitwise operators truncate toward zero into signed 64 bits, so 5.9 & 7 is 5 and -5.9 | 0 is
  // -5. NaN becomes 0, so ~NaN is -1. Shifts work on unsigned 64 bits, so -1 >> 60 is 15, and a
  // shift of 64 or more gives 0.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // +Inf and -Inf become ±2^63 for bitwise operators, printed 9.223372036854776e+18, and 2^64 for
  // shifts, printed 1.8446744073709552e+19.
  const double inf = std::numeric_limits<double>::infinity();
  // Logical operators check types only on what they read: false && 5 stops before 5, and x == 80
  // && y never looks up the missing y. Texts compare by byte value, so 'B' is below 'a'. A ternary
  // groups with what lies to its left, so true ? 1 : false ? 2 : 3 tests 1 as a condition and
  // fails.
  const std::vector<Case> cases = {
      // The default rules and the editor's form.
      {"total_cpu_percent>80", {{"total_cpu_percent", 85.0}}, "bool:true"},
      {"total_cpu_percent>80", {{"total_cpu_percent", 80.0}}, "bool:false"},
      {"memory_usage>=90", {{"memory_usage", 90.0}}, "bool:true"},
      {"memory_usage >= 90 && memory_usage < 99.5", {{"memory_usage", 95.0}}, "bool:true"},
      {"memory_usage - 90", {{"memory_usage", 95.5}}, "number:5.5"},
      {"x > -1", {{"x", 0.0}}, "bool:true"},
      {"[process.total.count] > 500", {{"process.total.count", 501}}, "bool:true"},
      {"[a\\]b] == 1", {{"a]b", 1}}, "bool:true"},
      // Whole numbers of every width become numbers.
      {"x > 80", {{"x", codec::Value(int64_t{85})}}, "bool:true"},
      {"x > 80", {{"x", codec::Value(uint64_t{85})}}, "bool:true"},
      {"x > 80", {{"x", codec::Value(85u)}}, "bool:true"},
      {"x == 85", {{"x", codec::Value(85.0f)}}, "bool:true"},
      // Named values.
      {"y > 1", {{"x", 1}}, "error:No parameter 'y' found."},
      {"x > 80", {{"x", nullptr}},
       "error:Value '<nil>' cannot be used with the comparator '>', it is not a number"},
      {"x == 80", {{"x", nullptr}}, "bool:false"},
      {"x ?? 0", {{"x", nullptr}}, "number:0"},
      {"x ?? 0", {{"x", 7}}, "number:7"},
      {"x == 80 && y", {{"x", 70}}, "bool:false"},
      {"x != 80 || y", {{"x", 70}}, "bool:true"},
      // Ordering comparisons name the left operand.
      {"80 < 'abc'", {}, "error:Value '80' cannot be used with the comparator '<', it is not a number"},
      {"'abc' < 5", {}, "error:Value 'abc' cannot be used with the comparator '<', it is not a number"},
      {"'b' > 'a'", {}, "bool:true"},
      {"'B' > 'a'", {}, "bool:false"},
      {"x > 1", {{"x", nan}}, "bool:false"},
      {"x <= 1", {{"x", nan}}, "bool:false"},
      // Modifiers.
      {"x + true", {{"x", 1}}, "error:Value '1' cannot be used with the modifier '+', it is not a number"},
      {"true - 1", {}, "error:Value 'true' cannot be used with the modifier '-', it is not a number"},
      {"1 * 'a'", {}, "error:Value 'a' cannot be used with the modifier '*', it is not a number"},
      {"'ab' + 80", {}, "text:ab80"},
      {"0.5 + 'a' + true", {}, "text:0.5atrue"},
      {"10 - 4 - 3", {}, "number:3"},
      {"2 ** 3 ** 2", {}, "number:64"},
      {"2 ** 3 ** 2 == 64", {}, "bool:true"},
      {"-2 ** 2", {}, "number:4"},
      {"1 + 2 * 3 - 4", {}, "number:3"},
      {"7 % -3", {}, "number:1"},
      {"-7 % 3", {}, "number:-1"},
      {"1 / 0 > 5", {}, "bool:true"},
      {"(1 / 0 > 5) 7", {}, "bool:true"},
      {"0 / 0 == 0 / 0", {}, "bool:false"},
      {"(1 +)", {}, "error:Value '1' cannot be used with the modifier '+', it is not a number"},
      {"(x > 80) 5", {{"x", 90}}, "bool:true"},
      {"((1) 2) + 3", {}, "number:4"},
      {"2 > 1 == true", {}, "bool:true"},
      // Bitwise and shifts, with the defined integer conversions.
      {"6 & 3", {}, "number:2"},
      {"6 | 3", {}, "number:7"},
      {"6 ^ 3", {}, "number:5"},
      {"~5", {}, "number:-6"},
      {"5.9 & 7", {}, "number:5"},
      {"-5.9 | 0", {}, "number:-5"},
      {"1 << 3", {}, "number:8"},
      {"256 >> 4", {}, "number:16"},
      {"1 << 64", {}, "number:0"},
      {"1 << 1000", {}, "number:0"},
      {"-1 >> 60", {}, "number:15"},
      {"x & 1", {{"x", nan}}, "number:0"},
      {"x | 0", {{"x", inf}}, "number:9.223372036854776e+18"},
      {"x | 0", {{"x", -inf}}, "number:-9.223372036854776e+18"},
      {"x >> 0", {{"x", inf}}, "number:1.8446744073709552e+19"},
      {"~x", {{"x", nan}}, "number:-1"},
      {"1 << x", {{"x", nan}}, "number:1"},
      // Prefixes.
      {"!x", {{"x", 1}}, "error:Value '1' cannot be used with the prefix '!'"},
      {"-x", {{"x", "a"}}, "error:Value 'a' cannot be used with the prefix '-'"},
      {"-'a'", {}, "error:Cannot transition token types from PREFIX [-] to STRING [a]"},
      {"~(true)", {}, "error:Value 'true' cannot be used with the prefix '~'"},
      {"(-)", {}, "error:Value '<nil>' cannot be used with the prefix '-'"},
      {"!(1 > 2)", {}, "bool:true"},
      // Logical operators short-circuit before their type check.
      {"5 && true", {}, "error:Value '5' cannot be used with the logical operator '&&', it is not a bool"},
      {"true && 5", {}, "error:Value '5' cannot be used with the logical operator '&&', it is not a bool"},
      {"false && 5", {}, "bool:false"},
      {"true || 5", {}, "bool:true"},
      {"0 || true", {}, "error:Value '0' cannot be used with the logical operator '||', it is not a bool"},
      // Ternary and coalescing, one level grouping from the left.
      {"true ? 1 : 2", {}, "number:1"},
      {"false ? 1 : 2", {}, "number:2"},
      {"false ? 1", {}, "null"},
      {"5 ? 1 : 2", {}, "error:Value '5' cannot be used with the ternary operator '?', it is not a bool"},
      {"x ? 1 : 2", {{"x", nullptr}},
       "error:Value '<nil>' cannot be used with the ternary operator '?', it is not a bool"},
      {"true ? 1 : false ? 2 : 3", {},
       "error:Value '1' cannot be used with the ternary operator '?', it is not a bool"},
      {"true ? x : 2", {{"x", nullptr}}, "number:2"},
      {"1 : y", {}, "number:1"},
      // Lists and "in".
      {"x in (1, 2, 3)", {{"x", 2}}, "bool:true"},
      {"x in (1, 2, 3)", {{"x", 5}}, "bool:false"},
      {"x in (1)", {{"x", 1}}, "error:Value '1' cannot be used with the comparator 'in', it is not a number"},
      {"'a' in ('a', 'b')", {}, "bool:true"},
      {"1 in ('1', 2)", {}, "bool:false"},
      {"(2, 3) in (1, (2, 3))", {}, "bool:true"},
      {"(1, 2) in ((1, 2), 3)", {}, "bool:false"},  // the right side is one flat list
      {"(1, 2), 3", {}, "list:[1 2 3]"},
      {"x in ((1, 2), 3)", {{"x", 3}}, "bool:true"},
      {"(1, 2) == (1, 2)", {}, "bool:true"},
      {"(1, 2) == (2, 1)", {}, "bool:false"},
      {"'a' + (1, 'b')", {}, "text:a[1 b]"},
      // Patterns.
      {"'abc' =~ '^a'", {}, "bool:true"},
      {"'abc' =~ 'b'", {}, "bool:true"},
      {"'abc' =~ '^b'", {}, "bool:false"},
      {"'abc' !~ 'b'", {}, "bool:false"},
      {"'abc' =~ x", {{"x", "c$"}}, "bool:true"},
      {"'abc' =~ x", {{"x", "["}}, "error:Unable to compile regexp pattern '[': missing ]: ["},
      {"5 =~ 'a'", {}, "error:Value '5' cannot be used with the comparator '=~', it is not a number"},
      {"'a' =~ 5", {}, "error:Value '5' cannot be used with the comparator '=~', it is not a number"},
      {"'a' =~ 'b' ** 2", {}, "error:Value 'b' cannot be used with the modifier '**', it is not a number"},
      // Texts and their quotes.
      {"'it\\'s' == x", {{"x", "it's"}}, "bool:true"},
      {"\"a' == 'a\"", {}, "bool:true"},
      {"'a b' == x", {{"x", "a b"}}, "bool:true"},
      {"1 == '1'", {}, "bool:false"},
      // Dates read as whole seconds in the local zone.
      {"x == '2024-01-02'", {{"x", kJan2Shanghai}}, "bool:true"},
      {"x > '2024-01-02'", {{"x", kJan2Shanghai - 1}}, "bool:false"},
      {"x == '2024-01-02T00:00:00Z'", {{"x", 1704153600}}, "bool:true"},
      // Values the caller hands in without a kind of the language.
      {"disk_usage > 80", {{"disk_usage", disks}},
       "error:Value '[{/ 42.5}]' cannot be used with the comparator '>', it is not a number"},
      {"1 in x", {{"x", codec::Value(codec::Array{1, 2})}},
       "error:Value '[1 2]' cannot be used with the comparator 'in', it is not a number"},
      {"x == x", {{"x", disks}}, "bool:true"},
      {"x == 1", {{"x", disks}}, "bool:false"},
      {"x ?? 1", {{"x", disks}}, "list:[{/ 42.5}]"},
      // Nothing.
      {"()", {}, "null"},
      {"() == ()", {}, "bool:true"},
  };
  // + with a text on either side joins the operands in order as texts, as 0.5 + 'a' + true giving
  // "0.5atrue" shows.
  for (const Case& c : cases) EXPECT_EQ(Describe(Evaluate(c.expression, c.parameters)), c.want)
      << c.expression;
}

// Names take Unicode letters and digits, and a blank in a name needs brackets or a backslash. True
// is a name rather than a boolean, while IN becomes the comparator "in". Texts in an accepted date
// or time layout become moments, but an impossible date or hour stays a text. A moment at the
// local offset prints with the zone name, another offset prints the offset in both places, and Z
// prints UTC.
TEST_F(ExprTest, TokenKindsAndValues) {
  struct Case {
    std::string expression;
    std::string tokens;  // "KIND [value]" joined by blanks
  };
  // "1." reads as 1 and ".5" as 0.5, and a fraction of seconds prints without trailing zeros, as
  // ".25".
  const std::vector<Case> cases = {
      {"total_cpu_percent>80", "VARIABLE [total_cpu_percent] COMPARATOR [>] NUMERIC [80]"},
      {"x > -1", "VARIABLE [x] COMPARATOR [>] PREFIX [-] NUMERIC [1]"},
      {"x - 1", "VARIABLE [x] MODIFIER [-] NUMERIC [1]"},
      {"(-x)", "CLAUSE [40] PREFIX [-] VARIABLE [x] CLAUSE_CLOSE [41]"},
      {"x IN (1, 2)",
       "VARIABLE [x] COMPARATOR [in] CLAUSE [40] NUMERIC [1] SEPARATOR [,] NUMERIC [2] "
       "CLAUSE_CLOSE [41]"},
      {"a ?? b ? c : d",
       "VARIABLE [a] TERNARY [??] VARIABLE [b] TERNARY [?] VARIABLE [c] TERNARY [:] VARIABLE [d]"},
      {"x =~ 'a+' && y",
       "VARIABLE [x] COMPARATOR [=~] PATTERN [a+] LOGICALOP [&&] VARIABLE [y]"},
      {"x !~ '2024-01-02'", "VARIABLE [x] COMPARATOR [!~] PATTERN [2024-01-02]"},
      {"'abc' == 'x' ", "STRING [abc] COMPARATOR [==] STRING [x]"},
      {"True == true", "VARIABLE [True] COMPARATOR [==] BOOLEAN [true]"},
      {"[ a b ] == 1", "VARIABLE [ a b ] COMPARATOR [==] NUMERIC [1]"},
      {"x\\ y == 1", "VARIABLE [x y] COMPARATOR [==] NUMERIC [1]"},
      {"1. + .5", "NUMERIC [1] MODIFIER [+] NUMERIC [0.5]"},
      // Letters, digits and white space are Unicode's.
      {"température\xc2\xa0>\xe3\x80\x80" "5",
       "VARIABLE [température] COMPARATOR [>] NUMERIC [5]"},
      {"温度_1 > 5", "VARIABLE [温度_1] COMPARATOR [>] NUMERIC [5]"},
      // Dates and times in every layout.
      {"'2024-01-02'", "TIME [2024-01-02 00:00:00 +0800 CST]"},
      {"'2024-01-02 15:04'", "TIME [2024-01-02 15:04:00 +0800 CST]"},
      {"'2024-01-02 15:04:05'", "TIME [2024-01-02 15:04:05 +0800 CST]"},
      {"'2024-01-02 15:04:05.25'", "TIME [2024-01-02 15:04:05.25 +0800 CST]"},
      {"'2024-01-02 15:04:05+08:00'", "TIME [2024-01-02 15:04:05 +0800 CST]"},
      {"'2024-01-02T15:04:05Z'", "TIME [2024-01-02 15:04:05 +0000 UTC]"},
      {"'2024-01-02T15:04:05.123456789+05:30'",
       "TIME [2024-01-02 15:04:05.123456789 +0530 +0530]"},
      {"'2024-01-02T15Z'", "TIME [2024-01-02 15:00:00 +0000 UTC]"},
      {"'2024-01-02T15:04-0700'", "TIME [2024-01-02 15:04:00 -0700 -0700]"},
      {"'2024-01-02T15:04:05.5+0800'", "TIME [2024-01-02 15:04:05.5 +0800 CST]"},
      {"'Tue Jan  2 15:04:05 2024'", "TIME [2024-01-02 15:04:05 +0800 CST]"},
      {"'Tue Jan 2 15:04:05 UTC 2024'", "TIME [2024-01-02 15:04:05 +0000 UTC]"},
      {"'Tue Jan 2 15:04:05 CST 2024'", "TIME [2024-01-02 15:04:05 +0800 CST]"},
      {"'Tue Jan 02 15:04:05 -0700 2024'", "TIME [2024-01-02 15:04:05 -0700 -0700]"},
      {"'2024-02-29'", "TIME [2024-02-29 00:00:00 +0800 CST]"},
      {"'2023-02-29'", "STRING [2023-02-29]"},
      {"'2024-01-02 25:00'", "STRING [2024-01-02 25:00]"},
      {"'abc'", "STRING [abc]"},
  };
  for (const Case& c : cases) {
    auto tokens = ReadTokens(c.expression);
    ASSERT_TRUE(tokens) << c.expression << ": " << tokens.error().text;
    std::string got;
    for (const Token& t : *tokens) {
      if (!got.empty()) got += ' ';
      // Each token prints its kind through KindName and its value through ValueText, so numbers
      // and moments appear in their formatted form.
      got += std::string(KindName(t.kind)) + " [" + t.ValueText() + "]";
    }
    EXPECT_EQ(got, c.tokens) << c.expression;
  }
}

// Right after "=~" or "!~" a text is a pattern even when it reads as a date
// or time in one of the layouts; elsewhere it stays a moment.
TEST_F(ExprTest, DateLikeTextAfterMatchOperatorIsAPattern) {
  struct Case {
    std::string expression;
    Parameters parameters;
    std::string want;
  };
  // On the left, '2024-01-02' is a moment used as seconds since the epoch: 1704153600 - 8 × 3600 =
  // 1704124800, printed 1.7041248e+09 in the error. A parameter holding that same number equals
  // it.
  const std::vector<Case> cases = {
      {"'on 2024-01-02' =~ '2024-01-02'", {}, "bool:true"},
      {"'on 2024-01-03' =~ '2024-01-02'", {}, "bool:false"},
      {"'x' =~ '3:04PM'", {}, "bool:false"},
      {"'at 3:04PM' =~ '3:04PM'", {}, "bool:true"},
      {"'at 2024-01-02 15:04' !~ '2024-01-02 15:04'", {}, "bool:false"},
      {"x =~ '2024-01-02T15:04:05Z'", {{"x", "2024-01-02T15:04:05Z"}}, "bool:true"},
      {"x =~ 'Tue Jan  2 15:04:05 2024' || x =~ '2024-01-02'", {{"x", "2024-01-02"}}, "bool:true"},
      // The left side is no pattern place: there the text is a moment.
      {"'2024-01-02' =~ 'x'", {},
       "error:Value '1.7041248e+09' cannot be used with the comparator '=~', it is not a number"},
      {"x == '2024-01-02'", {{"x", kJan2Shanghai}}, "bool:true"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Describe(Evaluate(c.expression, c.parameters)), c.want) << c.expression;
}

TEST_F(ExprTest, TimeOfDayReadsAsFirstOfJanuaryYearZero) {
  auto tokens = ReadTokens("'3:04PM'");
  ASSERT_TRUE(tokens);
  ASSERT_EQ((*tokens)[0].kind, TokenKind::kTime);
  // Year 0 lies before any zone rule: the local zone's mean solar time.
  EXPECT_EQ((*tokens)[0].ValueText().substr(0, 19), "0000-01-01 15:04:00");
  // Times of day compare within that one day: 00:30 comes before 15:04.
  EXPECT_EQ(Describe(Evaluate("'12:30AM' < '3:04PM'", {})), "bool:true");
}

TEST_F(ExprTest, BoundsOnLengthAndNesting) {
  // The deepest allowed nesting still evaluates; one more pair is rejected, with the limit of 100
  // in the message.
  std::string deepest = std::string(kMaxNestingDepth, '(') + "1" + std::string(kMaxNestingDepth, ')');
  EXPECT_EQ(Describe(Evaluate(deepest, {})), "number:1");
  EXPECT_EQ(ParseError("(" + deepest + ")"), "Parentheses nested more than 100 deep");

  std::string longest = "x";
  while (longest.size() + 2 <= kMaxExpressionBytes) longest += "+1";
  // x followed by n copies of "+1" has odd length 1 + 2n. The loop stops at 4095 bytes, where n =
  // 2047, so x = 0 evaluates to 2047.
  EXPECT_EQ(longest.size(), kMaxExpressionBytes - 1);
  // One trailing blank makes exactly 4096 bytes and is still accepted. Two make 4097 and are
  // rejected, so blanks count toward the limit.
  EXPECT_EQ(Describe(Evaluate(longest + " ", {{"x", 0}})), "number:2047");
  EXPECT_EQ(ParseError(longest + "  "), "Expression longer than 4096 bytes");
}

TEST_F(ExprTest, ParsedExpressionEvaluatesManyTimes) {
  // Parse once and evaluate with different parameters. A missing parameter fails at evaluation,
  // not at parse time.
  auto parsed = Parse("x > 80");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(Describe(parsed->Evaluate({{"x", 81}})), "bool:true");
  EXPECT_EQ(Describe(parsed->Evaluate({{"x", 79}})), "bool:false");
  EXPECT_EQ(Describe(parsed->Evaluate({})), "error:No parameter 'x' found.");
}

}  // namespace
}  // namespace alert::expr
