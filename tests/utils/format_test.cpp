/*
 * Checks the text FormatV gives each kind of codec::Value, the shortest round-trip form
 * FormatFloat gives doubles, and how times print in the local zone. Each table row pairs a value
 * with its expected text. TimeInLocalZone sets TZ and calls tzset before formatting, then puts the
 * old setting back.
 */
#include "utils/format.h"

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>

#include <gtest/gtest.h>

namespace utils {
namespace {

// Named gives its own FormatV text, and FormatV prints that rather than the "{}" from MarshalJSON,
// as the last table row expects.
class Named : public codec::Marshaler {
 public:
  utils::Result<std::string> MarshalJSON() const override { return std::string("{}"); }
  std::string FormatV() const override { return "map[k:v]"; }
};

// Floats take exponent form outside a middle range: 0.0001 stays plain while 0.00001 becomes
// 1e-05, and 123456 stays plain while 1e6 becomes 1e+06. Members print only their values, inside
// braces.
TEST(FormatV, DefaultTextForms) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    codec::Value value;
    const char* want;
  } cases[] = {
      {80, "80"},
      {-3, "-3"},
      {std::numeric_limits<uint64_t>::max(), "18446744073709551615"},
      {80.0, "80"},
      {85.5, "85.5"},
      {0.5, "0.5"},
      {0.0001, "0.0001"},
      {0.00001, "1e-05"},
      {123456.0, "123456"},
      {1e6, "1e+06"},
      {1.5e6, "1.5e+06"},
      {1234567.0, "1.234567e+06"},
      {1.5e-7, "1.5e-07"},
      {1e100, "1e+100"},
      {0.0, "0"},
      {-0.0, "-0"},
      {-85.25, "-85.25"},
      {0.1 + 0.2, "0.30000000000000004"},
      {std::nan(""), "NaN"},
      {inf, "+Inf"},
      {-inf, "-Inf"},
      {0.1f, "0.1"},
      {1e6f, "1e+06"},
      {std::numeric_limits<float>::infinity(), "+Inf"},
      {"text <as is>", "text <as is>"},
      {true, "true"},
      {false, "false"},
      {codec::Value(), "<nil>"},
      {codec::Value::Strings({"a", "b"}), "[a b]"},
      {codec::Array{1, 2, 3}, "[1 2 3]"},
      {codec::Array{}, "[]"},
      {codec::Array{codec::Value(), 1.5, codec::Array{"x"}}, "[<nil> 1.5 [x]]"},
      {codec::Members{{"a", "v1"}, {"b", "v2"}}, "{v1 v2}"},
      {codec::Array{codec::Members{{"path", "/"}, {"usedPercent", 42.5}}}, "[{/ 42.5}]"},
      {codec::Value(std::shared_ptr<const codec::Marshaler>(std::make_shared<Named>())), "map[k:v]"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatV(c.value), c.want);
}

TEST(FormatV, FloatMatchesDefaultForm) {
  EXPECT_EQ(FormatFloat(1e+06), "1e+06");
  EXPECT_EQ(FormatFloat(999999.0), "999999");
  EXPECT_EQ(FormatFloat(0.000123), "0.000123");
  // The smallest subnormal double still prints as one digit.
  EXPECT_EQ(FormatFloat(5e-324), "5e-324");
  // The largest double needs all 17 significant digits to round-trip.
  EXPECT_EQ(FormatFloat(std::numeric_limits<double>::max()), "1.7976931348623157e+308");
}

TEST(FormatV, TimeInLocalZone) {
  const char* old = getenv("TZ");
  std::string saved = old ? old : "";
  // Under this zone's +0800 offset, 16:00 UTC on 2024-01-01 prints as midnight on 2024-01-02.
  setenv("TZ", "Asia/Shanghai", 1);
  tzset();
  using namespace std::chrono;
  codec::Time t(sys_days(2024y / 1 / 1) + 16h);
  EXPECT_EQ(FormatV(t), "2024-01-02 00:00:00 +0800 CST");
  // Fractional seconds print with trailing zeros dropped, so 500ms shows as .5.
  EXPECT_EQ(FormatV(codec::Time(t + 500ms)), "2024-01-02 00:00:00.5 +0800 CST");
  // The zero time prints in UTC whatever TZ holds.
  EXPECT_EQ(FormatV(codec::kZeroTime), "0001-01-01 00:00:00 +0000 UTC");
  // EXPECT_EQ does not return early, so the old TZ is restored even after a failed check.
  if (old) setenv("TZ", saved.c_str(), 1);
  else unsetenv("TZ");
  tzset();
}

}  // namespace
}  // namespace utils
