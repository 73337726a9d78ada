/*
 * Tests Marshal, which writes a Value tree as JSON text, and the helpers it relies on. These are
 * shortest round-trip float formatting, string escaping with repair of ill-formed UTF-8, optional
 * HTML escaping and indentation, Marshaler objects that supply their own JSON, and RFC 3339 times
 * written in the process's local zone. A failure anywhere in the tree fails the whole result and
 * carries its error text.
 */
#include "codec/json_writer.h"

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>

#include <gtest/gtest.h>

namespace codec {
namespace {

using namespace std::chrono;

// One named input with the exact text it must encode to.
struct WriteCase {
  const char* name;
  Value value;
  std::string want;
};

TEST(JsonWriter, CompactForms) {
  const WriteCase cases[] = {
      {"null", Value(), "null"},
      {"true", true, "true"},
      {"false", false, "false"},
      {"negative int", -5, "-5"},
      {"int64 min", std::numeric_limits<int64_t>::min(), "-9223372036854775808"},
      {"uint64 max", std::numeric_limits<uint64_t>::max(), "18446744073709551615"},
      {"float 100", 100.0, "100"},
      {"float 0.5", 0.5, "0.5"},
      {"float 12.345", 12.345, "12.345"},
      {"float zero", 0.0, "0"},
      {"negative zero", -0.0, "-0"},
      {"1e-6 is plain", 1e-6, "0.000001"},
      {"1e-7 exponent", 1e-7, "1e-7"},
      {"1e-10 exponent", 1e-10, "1e-10"},
      {"below 1e21 plain", 1e20, "100000000000000000000"},
      {"large float shortest digits", 18446744073709551615.0, "18446744073709552000"},
      {"negative small plain", -0.000123, "-0.000123"},
      {"1e21 exponent", 1e21, "1e+21"},
      {"1.5e21", 1.5e21, "1.5e+21"},
      {"max double", std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {"denormal", 5e-324, "5e-324"},
      {"0.1+0.2 round trip", 0.1 + 0.2, "0.30000000000000004"},
      {"float32 shortest", 0.1f, "0.1"},
      {"float32 percent", 12.3456f, "12.3456"},
      {"float32 exponent", 1e-7f, "1e-7"},
      {"float32 max", std::numeric_limits<float>::max(), "3.4028235e+38"},
      {"quote and backslash", "a\"b\\c", R"("a\"b\\c")"},
      {"tab newline return", "\t\n\r", R"("\t\n\r")"},
      {"other controls", std::string("\x01\x08\x0c\x1f", 4), R"("\u0001\u0008\u000c\u001f")"},
      {"nul byte", std::string("a\0b", 3), R"("a\u0000b")"},
      {"html plain", "<a>&", R"("<a>&")"},
      {"DEL and U+2028 unchanged", "\x7f\u2028", "\"\x7f\u2028\""},
      {"chinese", "告警", "\"告警\""},
      {"invalid byte", "a\xff" "b", R"("a\ufffdb")"},
      {"overlong", "\xc0\x80", R"("\ufffd\ufffd")"},
      {"surrogate", "\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},
      {"truncated", "\xe4\xb8", R"("\ufffd\ufffd")"},
      {"above U+10FFFF", "\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},
      {"four-byte valid", "\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},
      {"empty array", Array{}, "[]"},
      {"empty object", Members{}, "{}"},
      {"array", Array{1, "x", Value(), 2.5}, R"([1,"x",null,2.5])"},
      {"object keeps order", Members{{"b", 1}, {"a", Array{}}}, R"({"b":1,"a":[]})"},
      {"map sorted", Value::Map({{"b", 1}, {"a", 2}, {"B", 3}}), R"({"B":3,"a":2,"b":1})"},
      {"escaped key", Members{{"k\"<", 1}}, R"({"k\"<":1})"},
  };
  for (const auto& c : cases) {
    auto got = Marshal(c.value);
    ASSERT_TRUE(got) << c.name << ": " << got.error().text;
    EXPECT_EQ(*got, c.want) << c.name;
  }
}

TEST(JsonWriter, EscapeHtmlOnlyWhenAsked) {
  WriteOptions html;
  html.escape_html = true;
  EXPECT_EQ(*Marshal(Members{{"<k>", "a<b>&c"}}, html), R"({"\u003ck\u003e":"a\u003cb\u003e\u0026c"})");
  std::string out;
  AppendQuoted(out, "x>1 && y<2");
  EXPECT_EQ(out, R"("x>1 && y<2")");
}

// A NaN or an infinity anywhere, even deep inside an object, fails Marshal with no partial text.
// FormatFloat64 and FormatFloat32 give a failed result for the same values.
TEST(JsonWriter, NonFiniteFloatsFailWholeEncoding) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    Value value;
    const char* want;
  } cases[] = {
      {std::nan(""), "json: unsupported value: NaN"},
      {inf, "json: unsupported value: +Inf"},
      {-inf, "json: unsupported value: -Inf"},
      {std::numeric_limits<float>::quiet_NaN(), "json: unsupported value: NaN"},
      {-std::numeric_limits<float>::infinity(), "json: unsupported value: -Inf"},
      {Members{{"ok", 1}, {"deep", Array{1.0, Members{{"v", std::nan("")}}}}},
       "json: unsupported value: NaN"},
  };
  for (const auto& c : cases) {
    auto got = Marshal(c.value);
    ASSERT_FALSE(got) << *got;
    EXPECT_EQ(got.error().text, c.want);
  }
  EXPECT_FALSE(FormatFloat64(inf));
  EXPECT_FALSE(FormatFloat32(std::numeric_limits<float>::quiet_NaN()));
  EXPECT_EQ(*FormatFloat64(80.5), "80.5");
  EXPECT_EQ(*FormatFloat32(0.3f), "0.3");
}

// Builds one rule as ordered Members. threshold_count is an int64, so it prints as 30, and
// kZeroTime prints as year 1 in UTC.
Value DefaultRule(const char* id, const char* name, const char* metric, const char* expr,
                  double threshold) {
  return Members{{"id", id},
                 {"name", name},
                 {"metric_name", metric},
                 {"expression", expr},
                 {"enabled", false},
                 {"severity", "warning"},
                 {"operator", ">"},
                 {"threshold", threshold},
                 {"threshold_count", int64_t{30}},
                 {"last_trigger", kZeroTime}};
}

// With an indent, each member and element sits on its own line, one indent deeper per level, with
// a space after each colon. The output must match want and be 724 bytes long.
TEST(JsonWriter, IndentedRulesFile) {
  Value file = Members{
      {"notify_type", Value::Strings({"local"})},
      {"alerts", Array{DefaultRule("alertRuleId1", "cpuPercentMetricAlert", "total_cpu_percent",
                                   "total_cpu_percent>80", 80),
                       DefaultRule("alertRuleId2", "memPercentMetricAlert", "memory_usage",
                                   "memory_usage>90", 90)}}};
  WriteOptions indent;
  indent.indent = "  ";
  auto got = Marshal(file, indent);
  ASSERT_TRUE(got);
  const std::string want = R"({
  "notify_type": [
    "local"
  ],
  "alerts": [
    {
      "id": "alertRuleId1",
      "name": "cpuPercentMetricAlert",
      "metric_name": "total_cpu_percent",
      "expression": "total_cpu_percent>80",
      "enabled": false,
      "severity": "warning",
      "operator": ">",
      "threshold": 80,
      "threshold_count": 30,
      "last_trigger": "0001-01-01T00:00:00Z"
    },
    {
      "id": "alertRuleId2",
      "name": "memPercentMetricAlert",
      "metric_name": "memory_usage",
      "expression": "memory_usage>90",
      "enabled": false,
      "severity": "warning",
      "operator": ">",
      "threshold": 90,
      "threshold_count": 30,
      "last_trigger": "0001-01-01T00:00:00Z"
    }
  ]
})";
  EXPECT_EQ(*got, want);
  EXPECT_EQ(got->size(), 724u);

  // Empty containers stay on one line; null stays null.
  EXPECT_EQ(*Marshal(Members{{"notify_type", Array{}}, {"alerts", Value()}, {"m", Members{}}}, indent),
            "{\n  \"notify_type\": [],\n  \"alerts\": null,\n  \"m\": {}\n}");
}

// A Marshaler that returns fixed JSON text, or the error labels broke when fail is set, and counts
// each call. calls is mutable and atomic because MarshalJSON is const.
class CountingMarshaler : public Marshaler {
 public:
  explicit CountingMarshaler(std::string json, bool fail = false) : json_(std::move(json)), fail_(fail) {}
  utils::Result<std::string> MarshalJSON() const override {
    ++calls;
    if (fail_) return utils::Unexpected("labels broke");
    return json_;
  }
  std::string FormatV() const override { return "x"; }
  mutable std::atomic<int> calls{0};

 private:
  std::string json_;
  bool fail_;
};

// The Marshaler is asked again for each occurrence: twice in the array, then a third time. Its
// text is parsed and laid out again, with spacing removed in compact output, re-indented when
// asked and HTML-escaped when asked. An error from MarshalJSON is passed through unchanged, and
// text that does not parse fails the encoding.
TEST(JsonWriter, MarshalerCalledEachTimeAndLaidOut) {
  auto m = std::make_shared<CountingMarshaler>(R"({"a":"<b>", "c" : [1, 2],"e":{}})");
  Value v = Array{Value(std::shared_ptr<const Marshaler>(m)), Value(std::shared_ptr<const Marshaler>(m))};
  EXPECT_EQ(*Marshal(v), R"([{"a":"<b>","c":[1,2],"e":{}},{"a":"<b>","c":[1,2],"e":{}}])");
  EXPECT_EQ(m->calls, 2);

  WriteOptions indent;
  indent.indent = "  ";
  EXPECT_EQ(*Marshal(Members{{"labels", Value(std::shared_ptr<const Marshaler>(m))}}, indent),
            "{\n  \"labels\": {\n    \"a\": \"<b>\",\n    \"c\": [\n      1,\n      2\n    ],\n"
            "    \"e\": {}\n  }\n}");
  EXPECT_EQ(m->calls, 3);

  WriteOptions html;
  html.escape_html = true;
  EXPECT_EQ(*Marshal(Value(std::shared_ptr<const Marshaler>(m)), html),
            R"({"a":"\u003cb\u003e","c":[1,2],"e":{}})");

  auto failing = std::make_shared<CountingMarshaler>("{}", true);
  auto got = Marshal(Members{{"labels", Value(std::shared_ptr<const Marshaler>(failing))}});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text, "labels broke");

  auto broken = std::make_shared<CountingMarshaler>("{\"a\":");
  EXPECT_FALSE(Marshal(Value(std::shared_ptr<const Marshaler>(broken))));

  // A null shared pointer is an absent value.
  EXPECT_EQ(*Marshal(Value(std::shared_ptr<const Marshaler>())), "null");
}

// SetUp saves TZ, and TearDown restores it or unsets it. tzset follows every change so that the C
// library's local zone matches the variable; Use switches the zone within a test.
class LocalZone : public ::testing::Test {
 protected:
  void Use(const char* zone) {
    setenv("TZ", zone, 1);
    tzset();
  }
  void SetUp() override {
    const char* old = getenv("TZ");
    had_ = old != nullptr;
    if (had_) old_ = old;
  }
  void TearDown() override {
    if (had_) setenv("TZ", old_.c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }

 private:
  bool had_ = false;
  std::string old_;
};

// Builds a UTC instant from calendar parts plus a nanosecond count.
Time At(int y, unsigned mo, unsigned d, int h, int mi, int s, int64_t nanos) {
  return Time(sys_days(year(y) / month(mo) / day(d)) + hours(h) + minutes(mi) + seconds(s) +
              nanoseconds(nanos));
}

// FormatRFC3339 writes local time with its offset and trims trailing zeros from the fraction:
// 500000000 ns gives .5, and a zero fraction is left out. 06:05:09 UTC is 14:05:09 at +08:00.
TEST_F(LocalZone, RFC3339InLocalZone) {
  Use("Asia/Shanghai");
  EXPECT_EQ(FormatRFC3339(At(2025, 3, 1, 6, 5, 9, 123456000)), "2025-03-01T14:05:09.123456+08:00");
  EXPECT_EQ(FormatRFC3339(At(2025, 3, 1, 6, 5, 9, 0)), "2025-03-01T14:05:09+08:00");
  EXPECT_EQ(FormatRFC3339(At(2025, 3, 1, 6, 5, 9, 1)), "2025-03-01T14:05:09.000000001+08:00");
  EXPECT_EQ(FormatRFC3339(At(2025, 3, 1, 6, 5, 9, 500000000)), "2025-03-01T14:05:09.5+08:00");
  // The zero time is UTC wherever the machine is.
  EXPECT_EQ(FormatRFC3339(kZeroTime), "0001-01-01T00:00:00Z");
  // A time before 1970 keeps its fraction: 23:59:59.9 UTC on the last day of 1969 is 07:59:59.9
  // the next day at +08:00. Marshal writes a Time value as this text in quotes.
  EXPECT_EQ(*Marshal(Value(At(1969, 12, 31, 23, 59, 59, 900000000))), "\"1970-01-01T07:59:59.9+08:00\"");

  Use("America/New_York");
  EXPECT_EQ(FormatRFC3339(At(2025, 1, 15, 12, 0, 0, 0)), "2025-01-15T07:00:00-05:00");
  Use("Asia/Kolkata");
  EXPECT_EQ(FormatRFC3339(At(2025, 1, 15, 12, 0, 0, 0)), "2025-01-15T17:30:00+05:30");
  Use("Europe/London");  // offset zero outside summer time
  EXPECT_EQ(FormatRFC3339(At(2025, 1, 15, 12, 0, 0, 0)), "2025-01-15T12:00:00Z");
  Use("UTC");
  EXPECT_EQ(FormatRFC3339(At(2025, 1, 15, 12, 0, 0, 0)), "2025-01-15T12:00:00Z");
}

}  // namespace
}  // namespace codec
