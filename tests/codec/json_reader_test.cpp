/*
 * Tests the JSON reader that fills plain records through ObjectReader, plus the Parse, ToValue and
 * UTF-8 repair helpers. Each DecodeRecord overload calls Field for each member, or reads one raw
 * with Member and reports with Fail, then returns in.status(); DecodeText turns that status into
 * its result. The error texts checked here carry the type name given to DecodeText and the path of
 * JSON member names down to the failing field. Parse reports syntax, depth and value-count
 * failures as error values.
 */
#include "codec/json_reader.h"

#include <gtest/gtest.h>

#include "codec/utf8.h"

namespace codec {
namespace {

using namespace std::chrono;

// Has one field for each kind the reader handles: text, bool, float, each integer width with its
// own range, a time and a list of texts. Every field starts at its zero, so a test can see what a
// decode leaves untouched.
struct Rule {
  std::string ID;
  std::string Name;
  bool Enabled = false;
  double Threshold = 0;
  int64_t ThresholdCount = 0;
  uint32_t Count32 = 0;
  int Small = 0;
  uint64_t Big = 0;
  Time LastTrigger = kZeroTime;
  std::vector<std::string> Tags;
};

// Field results are not checked one by one, because a failure is held inside the reader and
// returned once through status(). FirstFailureIsKept shows that the error returned is the first
// one.
utils::Status DecodeRecord(ObjectReader& in, Rule& r) {
  in.Field("id", r.ID);
  in.Field("name", r.Name);
  in.Field("enabled", r.Enabled);
  in.Field("threshold", r.Threshold);
  in.Field("threshold_count", r.ThresholdCount);
  in.Field("count32", r.Count32);
  in.Field("small", r.Small);
  in.Field("big", r.Big);
  in.Field("last_trigger", r.LastTrigger);
  in.Field("tags", r.Tags);
  return in.status();
}

// The optional lists let a null or absent member be told apart from [], and the shared pointers
// let a list element or main be null.
struct RuleFile {
  std::optional<std::vector<std::string>> NotifyType;
  std::optional<std::vector<std::shared_ptr<Rule>>> Alerts;
  std::shared_ptr<Rule> Main;
};

utils::Status DecodeRecord(ObjectReader& in, RuleFile& f) {
  in.Field("notify_type", f.NotifyType);
  in.Field("alerts", f.Alerts);
  in.Field("main", f.Main);
  return in.status();
}

// Decodes under the type name AlertRule, which appears in error texts. A failure is recorded as a
// test failure showing the input, but the partly filled rule is still returned.
Rule DecodeRule(std::string_view text) {
  Rule r;
  auto st = DecodeText(text, r, "AlertRule");
  EXPECT_TRUE(st) << text << ": " << st.error().text;
  return r;
}

// Member names match without regard to case: NAME fills name and Threshold_Count fills
// threshold_count, and unknown members are skipped even when nested. When an exact match and a
// case-folded match both exist, the exact one wins whichever comes first in the text.
TEST(JsonReader, MemberNamesIgnoreCaseExactMatchWins) {
  Rule r = DecodeRule(R"({"ID":"a","NAME":"n","Enabled":true,"unknown":{"x":[1,2]},"Threshold_Count":3})");
  EXPECT_EQ(r.ID, "a");
  EXPECT_EQ(r.Name, "n");
  EXPECT_TRUE(r.Enabled);
  EXPECT_EQ(r.ThresholdCount, 3);
  EXPECT_EQ(DecodeRule(R"({"ID":"upper","id":"exact"})").ID, "exact");
  EXPECT_EQ(DecodeRule(R"({"id":"exact","iD":"mixed"})").ID, "exact");
}

// A null for a member, or a null for the whole text, leaves the target at its default instead of
// failing.
TEST(JsonReader, AbsentAndNullLeaveZero) {
  Rule r = DecodeRule(R"({"id":null,"threshold":null,"last_trigger":null,"tags":null})");
  EXPECT_EQ(r.ID, "");
  EXPECT_EQ(r.Threshold, 0);
  EXPECT_EQ(r.LastTrigger, kZeroTime);
  EXPECT_TRUE(r.Tags.empty());
  Rule top;
  EXPECT_TRUE(DecodeText("null", top, "AlertRule"));
  EXPECT_EQ(top.ID, "");

  // An integer is a fine float; null elements of a list stay at zero.
  r = DecodeRule(R"({"threshold":80,"tags":["a",null,"c"]})");
  EXPECT_EQ(r.Threshold, 80);
  EXPECT_EQ(r.Tags, (std::vector<std::string>{"a", "", "c"}));
}

// The wording is fixed and names the declared type, the JSON member name and the target kind. A
// number is echoed as written, so 30.0 is rejected for an int64 even though its value is whole,
// and values one past a range (2147483648 for int, 4294967296 for uint32) also fail.
TEST(JsonReader, WrongKindsAndRangesFailNamingTheField) {
  const struct {
    const char* json;
    const char* want;
  } cases[] = {
      {R"({"name":5})", "json: cannot unmarshal number 5 into field AlertRule.name of type string"},
      {R"({"enabled":"true"})", "json: cannot unmarshal string into field AlertRule.enabled of type bool"},
      {R"({"threshold":"80"})", "json: cannot unmarshal string into field AlertRule.threshold of type float64"},
      {R"({"threshold_count":1.5})",
       "json: cannot unmarshal number 1.5 into field AlertRule.threshold_count of type int64"},
      {R"({"threshold_count":30.0})",
       "json: cannot unmarshal number 30.0 into field AlertRule.threshold_count of type int64"},
      {R"({"threshold_count":9223372036854775808})",
       "json: cannot unmarshal number 9223372036854775808 into field AlertRule.threshold_count of type int64"},
      {R"({"count32":4294967296})",
       "json: cannot unmarshal number 4294967296 into field AlertRule.count32 of type uint32"},
      {R"({"count32":1.5})", "json: cannot unmarshal number 1.5 into field AlertRule.count32 of type uint32"},
      {R"({"count32":-1})", "json: cannot unmarshal number -1 into field AlertRule.count32 of type uint32"},
      {R"({"small":2147483648})", "json: cannot unmarshal number 2147483648 into field AlertRule.small of type int"},
      {R"({"big":-5})", "json: cannot unmarshal number -5 into field AlertRule.big of type uint64"},
      {R"({"tags":"a"})", "json: cannot unmarshal string into field AlertRule.tags of type []string"},
      {R"({"tags":[1]})", "json: cannot unmarshal number 1 into field AlertRule.tags of type string"},
      {R"({"last_trigger":5})", "json: cannot unmarshal number 5 into field AlertRule.last_trigger of type time"},
      {R"({"last_trigger":"yesterday"})",
       "json: cannot parse \"yesterday\" as an RFC 3339 time (not an RFC 3339 time) in AlertRule.last_trigger"},
      {R"({"last_trigger":"2025-02-30T00:00:00Z"})",
       "json: cannot parse \"2025-02-30T00:00:00Z\" as an RFC 3339 time (time out of range) in "
       "AlertRule.last_trigger"},
      {R"({"last_trigger":"1500-01-01T00:00:00Z"})",
       "json: cannot parse \"1500-01-01T00:00:00Z\" as an RFC 3339 time (time out of range) in "
       "AlertRule.last_trigger"},
      {R"([])", "json: cannot unmarshal array into value of type AlertRule"},
      {R"("x")", "json: cannot unmarshal string into value of type AlertRule"},
  };
  // A fresh Rule for each case, so no case sees values left by another.
  for (const auto& c : cases) {
    Rule r;
    auto st = DecodeText(c.json, r, "AlertRule");
    ASSERT_FALSE(st) << c.json;
    EXPECT_EQ(st.error().text, c.want) << c.json;
  }

  // The edges of each range decode.
  Rule r = DecodeRule(R"({"count32":4294967295,"threshold_count":-9223372036854775808,)"
                      R"("small":-2147483648,"big":18446744073709551615})");
  // Each range decodes right up to its end: the uint32 maximum, the int64 and int minimums, and
  // the uint64 maximum.
  EXPECT_EQ(r.Count32, 4294967295u);
  EXPECT_EQ(r.ThresholdCount, std::numeric_limits<int64_t>::min());
  EXPECT_EQ(r.Small, std::numeric_limits<int>::min());
  EXPECT_EQ(r.Big, std::numeric_limits<uint64_t>::max());
}

struct Level {
  int Rank = 0;
};

// A field of a kind of its own: a level word read through Member and Fail.
utils::Status DecodeRecord(ObjectReader& in, Level& out) {
  // Member finds the raw member, matching case as loosely as Field does (Severity matches below),
  // and gives null when it is absent; a JSON null is also skipped, so Rank stays 0.
  if (const nlohmann::json* m = in.Member("severity"); m && !m->is_null()) {
    // Only the string warning is known. Anything else fails through Fail with the member's JSON
    // kind and the word level as the target type.
    if (m->is_string() && *m == "warning") out.Rank = 1;
    else in.Fail("severity", detail::JsonKind(*m), "level");
  }
  return in.status();
}

// name is the first member to fail, and enabled fails after it. The error still names name, and
// the id member that follows does not replace it.
TEST(JsonReader, FirstFailureIsKept) {
  Rule r;
  auto st = DecodeText(R"({"name":1,"enabled":"x","id":"kept"})", r, "AlertRule");
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().text.find("AlertRule.name"), std::string::npos);

  Level level;
  ASSERT_TRUE(DecodeText(R"({"Severity":"warning"})", level, "Level"));
  EXPECT_EQ(level.Rank, 1);
  st = DecodeText(R"({"severity":3})", level, "Level");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text, "json: cannot unmarshal number 3 into field Level.severity of type level");
}

// Nested records are decoded through the Rule overload, and the error path grows by each member
// name, as in RuleNotifyType.alerts.threshold_count.
TEST(JsonReader, NestedListsAndReferences) {
  RuleFile f;
  ASSERT_TRUE(DecodeText(R"({"Notify_Type":["local","email"],"alerts":[null,{"id":"r1"}]})", f, "RuleNotifyType"));
  ASSERT_TRUE(f.NotifyType);
  EXPECT_EQ(*f.NotifyType, (std::vector<std::string>{"local", "email"}));
  ASSERT_TRUE(f.Alerts);
  ASSERT_EQ(f.Alerts->size(), 2u);
  // A null element in a list of pointers becomes nullptr rather than an empty Rule.
  EXPECT_EQ((*f.Alerts)[0], nullptr);
  EXPECT_EQ((*f.Alerts)[1]->ID, "r1");

  // null and [] are kept apart.
  RuleFile empty;
  ASSERT_TRUE(DecodeText(R"({"notify_type":[],"alerts":null})", empty, "RuleNotifyType"));
  ASSERT_TRUE(empty.NotifyType);
  EXPECT_TRUE(empty.NotifyType->empty());
  // alerts: null leaves the optional empty, while notify_type: [] makes it hold an empty list.
  EXPECT_FALSE(empty.Alerts);

  RuleFile bad;
  auto st = DecodeText(R"({"alerts":[{"threshold_count":"30"}]})", bad, "RuleNotifyType");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text,
            "json: cannot unmarshal string into field RuleNotifyType.alerts.threshold_count of type int64");
  st = DecodeText(R"({"alerts":{"id":"x"}})", bad, "RuleNotifyType");
  ASSERT_FALSE(st);
  // A non-array given for a list of records reports the target kind as []object.
  EXPECT_EQ(st.error().text, "json: cannot unmarshal object into field RuleNotifyType.alerts of type []object");
  st = DecodeText(R"({"main":[1]})", bad, "RuleNotifyType");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text, "json: cannot unmarshal array into field RuleNotifyType.main of type object");

  RuleFile with_main;
  with_main.Main = std::make_shared<Rule>();
  // null replaces an existing Main with nullptr, and the object decoded next gives it a pointee
  // holding id m again.
  ASSERT_TRUE(DecodeText(R"({"main":null})", with_main, "RuleNotifyType"));
  EXPECT_EQ(with_main.Main, nullptr);
  ASSERT_TRUE(DecodeText(R"({"main":{"id":"m"}})", with_main, "RuleNotifyType"));
  EXPECT_EQ(with_main.Main->ID, "m");

  // A bare list of rules decodes into a list, and a list is not a file.
  std::vector<std::shared_ptr<Rule>> list;
  ASSERT_TRUE(DecodeText(R"([{"id":"a"},{"id":"b"}])", list, "AlertRule"));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1]->ID, "b");
  st = DecodeText(R"({"id":"a"})", list, "AlertRule");
  ASSERT_FALSE(st);
  // A top-level list target names its type as [] followed by the given name.
  EXPECT_EQ(st.error().text, "json: cannot unmarshal object into value of type []AlertRule");
  st = DecodeText(R"([{"id":"a"}])", f, "RuleNotifyType");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text, "json: cannot unmarshal array into value of type RuleNotifyType");
}

// Offsets are applied to reach the UTC instant, so 14:05 at +08:00 and 01:05 at -05:00 both become
// 06:05 UTC. Lower-case t and z are accepted, and nine fraction digits reach single nanoseconds.
TEST(JsonReader, TimesReadAsInstants) {
  const struct {
    const char* text;
    Time want;
  } cases[] = {
      {"2025-03-01T14:05:09.123456+08:00",
       Time(sys_days(2025y / 3 / 1) + 6h + 5min + 9s + 123456us)},
      {"2025-03-01T06:05:09Z", Time(sys_days(2025y / 3 / 1) + 6h + 5min + 9s)},
      {"2025-03-01t06:05:09.000000001z", Time(sys_days(2025y / 3 / 1) + 6h + 5min + 9s + 1ns)},
      {"2025-03-01T01:05:09-05:00", Time(sys_days(2025y / 3 / 1) + 6h + 5min + 9s)},
      {"1970-01-01T00:00:00Z", Time{}},
      {"0001-01-01T00:00:00Z", kZeroTime},
  };
  for (const auto& c : cases) {
    Rule r;
    std::string json = std::string(R"({"last_trigger":")") + c.text + "\"}";
    ASSERT_TRUE(DecodeText(json, r, "AlertRule")) << c.text;
    EXPECT_EQ(r.LastTrigger, c.want) << c.text;
  }
  // Each of these is rejected: no offset, a space for T, a dot with no digits, hour 24, month 13,
  // an offset without a colon, a trailing space and a two-digit year.
  for (const char* bad : {"2025-03-01T06:05:09", "2025-03-01 06:05:09Z", "2025-03-01T06:05:09.Z",
                          "2025-03-01T24:00:00Z", "2025-13-01T00:00:00Z", "2025-03-01T06:05:09+0800",
                          "2025-03-01T06:05:09Z ", "25-03-01T06:05:09Z"}) {
    Rule r;
    EXPECT_FALSE(DecodeText(std::string(R"({"last_trigger":")") + bad + "\"}", r, "AlertRule")) << bad;
  }
}

// A syntax error carries the byte offset where reading stopped. That is 1 for the unclosed brace
// and 8 for the stray x after the closed object; a number too large for a double and 20000 nested
// brackets also fail without crashing.
TEST(JsonReader, ParseErrorsAreValuesNotCrashes) {
  const struct {
    std::string text;
    const char* starts;
  } cases[] = {
      {"{", "json: syntax error at offset 1: "},
      {"{\"a\":1} x", "json: syntax error at offset 8: "},
      {"", "json: syntax error at offset 0: "},
      {"[1e400]", "json: "},
      {std::string(20000, '['), "json: exceeded max depth"},
  };
  for (const auto& c : cases) {
    auto got = Parse(c.text);
    ASSERT_FALSE(got) << c.text.substr(0, 20);
    // rfind starting at position 0 checks only that the error text begins with the expected
    // prefix.
    EXPECT_EQ(got.error().text.rfind(c.starts, 0), 0u) << got.error().text;
  }
  // Brackets inside strings do not count towards the depth.
  EXPECT_TRUE(Parse("\"" + std::string(20000, '[') + "\""));
}

// ToValue orders object members by key (a before b, y before z) and turns every JSON number, the
// integer 1 included, into a double.
TEST(JsonReader, ToValueForEventItems) {
  auto json = Parse(R"({"b":[1,2.5,"x",null,true],"a":{"z":1,"y":2}})");
  ASSERT_TRUE(json);
  Value v = ToValue(*json);
  ASSERT_EQ(v.kind(), Value::Kind::kObject);
  ASSERT_EQ(v.AsObject().size(), 2u);
  EXPECT_EQ(v.AsObject()[0].first, "a");
  EXPECT_EQ(v.AsObject()[0].second.AsObject()[0].first, "y");
  const Array& b = v.Find("b")->AsArray();
  EXPECT_EQ(b[0].kind(), Value::Kind::kDouble);
  EXPECT_EQ(b[0].AsDouble(), 1.0);
  EXPECT_EQ(b[1].AsDouble(), 2.5);
  EXPECT_EQ(b[2].AsString(), "x");
  EXPECT_TRUE(b[3].IsNull());
  EXPECT_TRUE(b[4].AsBool());
}

// Each ill-formed part is one U+FFFD: a stray byte, or the longest start of
// a sequence that could still have been well-formed.
TEST(ToValidUtf8, ReplacesEachMaximalIllFormedPart) {
  const std::string R = "\uFFFD";
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"plain é 中 😀", "plain é 中 😀"},
      {"a\xFF" "b", "a" + R + "b"},
      {"\x80\xBF", R + R},                      // lone continuation bytes
      {"\xE2\x82" "b", R + "b"},                // cut off inside
      {"\xE2\x82", R},                          // cut off at the end
      {"\xF0\x9F\x98", R},
      {"\xC0\x80", R + R},                      // overlong: no valid start at all
      {"\xE0\x80\x80", R + R + R},
      {"\xED\xA0\x80", R + R + R},             // a surrogate
      {"\xF4\x90\x80\x80", R + R + R + R},    // beyond U+10FFFF
      {"\xF5x", R + "x"},
      {"\xE2\x28\xA1", R + "(" + R},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ToValidUtf8(c.in), c.out) << c.in;
    // ValidUtf8Prefix reaches the full length exactly when ToValidUtf8 leaves the text unchanged.
    EXPECT_EQ(ValidUtf8Prefix(c.in) == c.in.size(), c.in == c.out) << c.in;
  }
}

// Ill-formed bytes inside JSON strings are replaced instead of failing the parse. This holds in
// member values and in list elements, at any depth.
TEST(JsonReader, IllFormedUtf8InTextsReadsAsReplacementCharacters) {
  RuleFile f;
  ASSERT_TRUE(DecodeText("{\"alerts\":[{\"name\":\"cpu\xFF" "alert\",\"id\":\"\xE2\x82\"},"
                         "{\"name\":\"ok\"}],\"notify_type\":[\"lo\xC0" "cal\"]}",
                         f, "RuleNotifyType"));
  ASSERT_TRUE(f.Alerts && f.Alerts->size() == 2u);
  EXPECT_EQ((*f.Alerts)[0]->Name, "cpu\uFFFD" "alert");
  EXPECT_EQ((*f.Alerts)[0]->ID, "\uFFFD");
  EXPECT_EQ((*f.Alerts)[1]->Name, "ok");
  EXPECT_EQ(*f.NotifyType, std::vector<std::string>{"lo\uFFFD" "cal"});
  // What the grammar rejects still fails: a stray byte outside a text, a
  // control character inside one, an escape for half a surrogate pair.
  for (std::string bad : {"{\"a\":1\xFF}", "{\"a\":\"x\x01\"}", R"({"a":"\ud800"})"}) {
    auto got = Parse(bad);
    EXPECT_FALSE(got) << bad;
  }
}

// list_of(n) builds an object holding one list of n ones, which is n+2 values. With a bound of
// 100, 98 ones make 100 and pass, while 99 make 101 and fail.
TEST(JsonReader, ValueBoundCountsEveryValueWhileParsing) {
  auto list_of = [](int n) {
    std::string text = "{\"a\":[";
    for (int i = 0; i < n; ++i) text += i ? ",1" : "1";
    return text + "]}";
  };
  const ParseLimits limits{.max_values = 100};
  EXPECT_TRUE(Parse(list_of(98), limits));  // the object and the list count too
  auto over = Parse(list_of(99), limits);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().text, "json: the text holds more than 100 values");
  // Counted as the parse goes: the bound is met before the text's end.
  auto unfinished = Parse(std::string(101, '['), limits);
  ASSERT_FALSE(unfinished);
  EXPECT_EQ(unfinished.error().text, "json: the text holds more than 100 values");
  EXPECT_TRUE(Parse(list_of(1000)));  // no bound unless asked
}

}  // namespace
}  // namespace codec
