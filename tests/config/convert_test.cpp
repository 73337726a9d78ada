/*
 * Table tests for the typed conversions that read a loosely typed codec::Value as uint32, int64,
 * bool, text or a text list. Each row gives what every conversion returns for one value, so one
 * row shows how ints, floats, text, booleans, lists and maps are each treated.
 */
#include "config/convert.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace config {
namespace {

TEST(TypedConversions, FollowTheTableForEveryKindOfValue) {
  struct Case {
    std::string name;
    codec::Value value;
    uint32_t u32;
    int64_t i64;
    bool flag;
    std::string text;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // For numbers, uint32 keeps the low 32 bits of a wider integer (4294967303 = 2^32 + 7 gives 7).
  // Negatives give 0 for uint32, floats truncate toward zero, and the largest uint64 reads as -1
  // in int64. The float 1e20 wraps modulo 2^64 to 7766279631452241920, while floats past 2^64, NaN
  // and the infinities give 0. For text, parsing accepts 0x, 0o, 0b, a leading-0 octal ("017" is
  // 15), repeated pluses and a fraction it drops. An exponent or overflow past 64 bits gives 0.
  const std::vector<Case> cases = {
      {"absent", codec::Value(), 0, 0, false, ""},
      {"int", codec::Value(5), 5, 5, true, "5"},
      {"negative int", codec::Value(-3), 0, -3, true, "-3"},
      {"zero", codec::Value(0), 0, 0, false, "0"},
      {"uint past 32 bits", codec::Value(uint64_t{4294967303}), 7, 4294967303, true, "4294967303"},
      {"uint past int64", codec::Value(uint64_t{18446744073709551615u}), 4294967295u, -1, true,
       "18446744073709551615"},
      {"float", codec::Value(2.9), 2, 2, true, "2.9"},
      {"negative float", codec::Value(-2.9), 0, -2, true, "-2.9"},
      {"small float", codec::Value(1e-7), 0, 0, true, "0.0000001"},
      {"huge float wraps", codec::Value(1e20), 1661992960u, 7766279631452241920, true,
       "100000000000000000000"},
      {"huge negative float wraps", codec::Value(-1e20), 0, -7766279631452241920, true,
       "-100000000000000000000"},
      {"float beyond 2^64", codec::Value(1e300), 0, 0, true, std::string("1") + std::string(300, '0')},
      {"NaN", codec::Value(nan), 0, 0, true, "NaN"},
      {"+Inf", codec::Value(inf), 0, 0, true, "+Inf"},
      {"-Inf", codec::Value(-inf), 0, 0, true, "-Inf"},
      {"float32", codec::Value(0.1f), 0, 0, true, "0.1"},
      {"true", codec::Value(true), 1, 1, true, "true"},
      {"false", codec::Value(false), 0, 0, false, "false"},
      {"text 5", codec::Value("5"), 5, 5, false, "5"},
      {"text 2.9", codec::Value("2.9"), 2, 2, false, "2.9"},
      {"text -3", codec::Value("-3"), 0, -3, false, "-3"},
      {"text -3.7", codec::Value("-3.7"), 0, -3, false, "-3.7"},
      {"text +5", codec::Value("+5"), 5, 5, false, "+5"},
      {"text ++5", codec::Value("++5"), 5, 5, false, "++5"},
      {"text hex", codec::Value("0x1F"), 31, 31, false, "0x1F"},
      {"text 0o", codec::Value("0o17"), 15, 15, false, "0o17"},
      {"text leading 0", codec::Value("017"), 15, 15, false, "017"},
      {"text binary", codec::Value("0b11"), 3, 3, false, "0b11"},
      {"text past 32 bits", codec::Value("4294967296"), 0, 4294967296, false, "4294967296"},
      {"text past 64 bits", codec::Value("99999999999999999999"), 0, 0, false, "99999999999999999999"},
      {"text exponent", codec::Value("1e3"), 0, 0, false, "1e3"},
      {"text empty", codec::Value(""), 0, 0, false, ""},
      {"text word", codec::Value("abc"), 0, 0, false, "abc"},
      {"text 1", codec::Value("1"), 1, 1, true, "1"},
      {"text t", codec::Value("t"), 0, 0, true, "t"},
      {"text True", codec::Value("True"), 0, 0, true, "True"},
      {"text yes", codec::Value("yes"), 0, 0, false, "yes"},
      {"text on", codec::Value("on"), 0, 0, false, "on"},
      {"list", codec::Value(codec::Array{codec::Value("a")}), 0, 0, false, ""},
      {"map", codec::Value(codec::Members{{"a", codec::Value(1)}}), 0, 0, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ToUint32(c.value), c.u32);
    EXPECT_EQ(ToInt64(c.value), c.i64);
    EXPECT_EQ(ToBool(c.value), c.flag);
    EXPECT_EQ(ToText(c.value), c.text);
  }
}

// Only white space splits, including U+3000, and commas stay inside an item. An array keeps each
// element whole and renders numbers and booleans as text. A non-text scalar or an absent value
// gives an empty list.
TEST(TypedConversions, TextListsSplitAtWhiteSpaceOnly) {
  using List = std::vector<std::string>;
  EXPECT_EQ(ToTexts(codec::Value(" a  b\tc\n d\u3000e ")), (List{"a", "b", "c", "d", "e"}));
  EXPECT_EQ(ToTexts(codec::Value("a@x.com,b@y.com c@z.com")), (List{"a@x.com,b@y.com", "c@z.com"}));
  EXPECT_EQ(ToTexts(codec::Value("   ")), List{});
  EXPECT_EQ(ToTexts(codec::Value(codec::Array{codec::Value("a b"), codec::Value(2), codec::Value(true)})),
            (List{"a b", "2", "true"}));
  EXPECT_EQ(ToTexts(codec::Value(5)), List{});
  EXPECT_EQ(ToTexts(codec::Value()), List{});
}

}  // namespace
}  // namespace config
