/*
 * Tests the alert rules file: the built-in default list, creating the file on first start, loading
 * it with key matching and type checks, saving it as indented JSON with a "saveAlert" event,
 * keeping a time's offset from read to write, and the failure paths. loadAlerts and SaveAlert
 * locate alert.json through the Environment's data directory. Tests that look for events first
 * install a TestContext in AppContext. RulesFileTest clears the global engine pointer that
 * StartAlertEngine sets.
 */
#include "alert/rule.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <time.h>

#include <cmath>
#include <limits>

#include "alert/engine.h"
#include "alert/in_app_notifier.h"
#include "codec/json_writer.h"
#include "alert_test_support.h"

namespace alert {
namespace {

using alert_test::Environment;
using namespace test_support;

// What a first start writes: the two default rules and "local".
constexpr std::string_view kFirstAlertFile = R"({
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

class RulesFileTest : public ::testing::Test {
 protected:
  // StartAlertEngine installs a process-wide engine; clearing it keeps later tests from reaching
  // this test's engine.
  void TearDown() override { gAlertEngine.store(nullptr); }
  std::string AlertFile() { return env_.dir().File("alert.json"); }

  Environment env_;
};

// The built-in list text is pinned exactly: its length, a '[' followed by tab indentation, its
// irregular spacing and the closing ']'. Reformatting it fails here.
TEST_F(RulesFileTest, DefaultRulesTextIsTheBuiltInList) {
  EXPECT_EQ(defaultAlertRules.size(), 402u);
  EXPECT_EQ(defaultAlertRules.substr(0, 4), "[\n\t\t");
  EXPECT_NE(defaultAlertRules.find("\"memPercentMetricAlert\",  \"operator\":\">\",\"threshold\":90"),
            std::string_view::npos);
  EXPECT_EQ(defaultAlertRules.back(), ']');
}

// With no file present, the defaults are written as two-space indented JSON at 0644, with both
// rules disabled, a zero last_trigger, a count of 30 and only "local" as the notify type. The
// second load reads that file and does not save, so only one "saveAlert" event exists.
TEST_F(RulesFileTest, FirstStartWritesTheDefaultsAndARestartLeavesThemAlone) {
  TestContext ctx;
  AppContext.store(&ctx);
  auto first = loadAlerts();
  ASSERT_TRUE(first) << first.error().text;
  EXPECT_EQ(kFirstAlertFile.size(), 724u);
  EXPECT_EQ(ReadText(AlertFile()), kFirstAlertFile);
  EXPECT_EQ(ModeOf(AlertFile()), 0644u);
  ASSERT_TRUE(first->Alerts);
  ASSERT_EQ(first->Alerts->size(), 2u);
  EXPECT_FALSE((*first->Alerts)[0]->Enabled);
  EXPECT_EQ((*first->Alerts)[1]->LastTrigger.instant, codec::kZeroTime);
  EXPECT_EQ((*first->Alerts)[1]->ThresholdCount, 30);
  EXPECT_EQ(first->NotifyType, std::vector<std::string>{"local"});
  // The first save announces the file like every save.
  auto saves = ctx.Events("saveAlert");
  ASSERT_EQ(saves.size(), 1u);
  EXPECT_EQ(saves[0].items.at(0).AsString(), kFirstAlertFile);
  EXPECT_EQ(env_.log().Count("Alerts loaded"), 1u);

  auto again = loadAlerts();
  ASSERT_TRUE(again);
  EXPECT_EQ(ReadText(AlertFile()), kFirstAlertFile);
  EXPECT_EQ(ctx.Events("saveAlert").size(), 1u);
}

// The top level must be an object. A fractional count, a text threshold, an unparseable time and
// truncated JSON each fail. Keys match regardless of case, unknown members are ignored, and a null
// element stays a null rule. A missing notify_type stays absent rather than empty, and "{}" loads
// with no rule list.
TEST_F(RulesFileTest, LoadingKeepsAbsentAndEmptyListsApartAndFailsOnWrongKinds) {
  struct Case {
    const char* name;
    const char* file;
    bool ok;
    size_t rules;  // when ok
    bool has_types;
  };
  const Case cases[] = {
      {"bare list", "[{\"id\":\"a\",\"metric_name\":\"m\"}]", false, 0, false},
      {"fractional count", R"({"notify_type":["local"],"alerts":[{"threshold_count":1.5}]})", false, 0,
       false},
      {"text threshold", R"({"alerts":[{"threshold":"80"}]})", false, 0, false},
      {"bad time", R"({"alerts":[{"last_trigger":"yesterday"}]})", false, 0, false},
      {"not JSON", "{\"alerts\": [", false, 0, false},
      {"upper case, extra members, null element",
       R"({"NOTIFY_TYPE":["email"],"Extra":1,"ALERTS":[{"ID":"x","Metric_Name":"m","Threshold_Count":2,"colour":"red"},null]})",
       true, 2, true},
      {"no notify_type", R"({"alerts":[{"id":"x"}]})", true, 1, false},
      {"empty object", "{}", true, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteText(AlertFile(), c.file);
    auto loaded = loadAlerts();
    ASSERT_EQ(loaded.has_value(), c.ok) << (loaded ? "" : loaded.error().text);
    if (!c.ok) continue;
    // Alerts is null when the file has no alerts key; that is counted here as zero rules.
    EXPECT_EQ(loaded->Alerts ? loaded->Alerts->size() : 0u, c.rules);
    EXPECT_EQ(loaded->NotifyType.has_value(), c.has_types);
  }
  WriteText(AlertFile(),
            R"({"NOTIFY_TYPE":["email"],"ALERTS":[{"ID":"x","Metric_Name":"m","Threshold_Count":2},null]})");
  auto loaded = loadAlerts();
  ASSERT_TRUE(loaded);
  EXPECT_EQ((*loaded->Alerts)[0]->ID, "x");
  EXPECT_EQ((*loaded->Alerts)[0]->MetricName, "m");
  EXPECT_EQ((*loaded->Alerts)[0]->ThresholdCount, 2);
  EXPECT_EQ((*loaded->Alerts)[1], nullptr);
  EXPECT_EQ(loaded->NotifyType, std::vector<std::string>{"email"});
}

// After the load failure is logged once, the engine holds a rule list that exists but is empty,
// and notify types that are absent.
TEST_F(RulesFileTest, ALoadFailureStartsTheEngineWithNoRulesAndNoTypes) {
  TestContext ctx;
  AppContext.store(&ctx);
  WriteText(AlertFile(), R"({"alerts":[{"threshold_count":1.5}]})");
  StartAlertEngine({});
  ASSERT_NE(gAlertEngine.load(), nullptr);
  EXPECT_EQ(env_.log().Count("Error loading alerts"), 1u);
  RuleNotifyType held = gAlertEngine.load()->Rules();
  ASSERT_TRUE(held.Alerts);
  EXPECT_TRUE(held.Alerts->empty());
  EXPECT_FALSE(held.NotifyType);
}

// Each saved file must contain its expected text, must not end in a newline, and must match the
// latest event exactly. Absent lists are written as null and empty lists as [], so the two stay
// distinct on disk.
TEST_F(RulesFileTest, SaveWritesEveryMemberInTheFileFormAndAnnouncesIt) {
  TestContext ctx;
  AppContext.store(&ctx);
  auto rule = std::make_shared<AlertRule>();
  rule->ID = "r\"1\\";
  rule->Name = "tab\there\nline\x01\x08\x0c<&>CPU占用";
  rule->MetricName = "memory_usage";
  rule->Expression = "memory_usage>90 && memory_usage<100";
  rule->Threshold = 80.5;
  rule->ThresholdCount = -1;
  // 1700000000 seconds is 2023-11-14T22:13:20Z, which falls in November for any zone offset under
  // a day, so the "2023-11-" check holds in any local zone. The 120 ms fraction is written as
  // ".12".
  rule->LastTrigger = codec::Time(std::chrono::seconds(1700000000) + std::chrono::nanoseconds(120000000));

  struct Case {
    const char* name;
    RuleNotifyType rules;
    std::string_view contains;
  };
  const Case cases[] = {
      {"absent lists", NewRuleNotifyType(std::nullopt, std::nullopt),
       "{\n  \"notify_type\": null,\n  \"alerts\": null\n}"},
      {"empty lists", NewRuleNotifyType(std::vector<std::string>{}, RuleList{}),
       "{\n  \"notify_type\": [],\n  \"alerts\": []\n}"},
      {"null rule", NewRuleNotifyType(std::vector<std::string>{"email"}, RuleList{nullptr}),
       "\"alerts\": [\n    null\n  ]"},
      {"texts", NewRuleNotifyType(defaultNotifyTypes, RuleList{rule}),
       R"("name": "tab\there\nline\u0001\u0008\u000c<&>CPU占用")"},
      {"quotes", NewRuleNotifyType(defaultNotifyTypes, RuleList{rule}), R"("id": "r\"1\\")"},
      {"expression", NewRuleNotifyType(defaultNotifyTypes, RuleList{rule}),
       R"("expression": "memory_usage>90 && memory_usage<100")"},
      {"numbers", NewRuleNotifyType(defaultNotifyTypes, RuleList{rule}),
       "\"threshold\": 80.5,\n      \"threshold_count\": -1,"},
      {"time", NewRuleNotifyType(defaultNotifyTypes, RuleList{rule}), "\"last_trigger\": \"2023-11-"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(SaveAlert(c.rules));
    const std::string file = ReadText(AlertFile());
    EXPECT_NE(file.find(c.contains), std::string::npos) << file;
    EXPECT_NE(file.back(), '\n');
    EXPECT_EQ(ctx.Events("saveAlert").back().items.at(0).AsString(), file);
  }
  // What was written reads back as the same rule.
  auto loaded = loadAlerts();
  ASSERT_TRUE(loaded) << loaded.error().text;
  const AlertRule& back = *(*loaded->Alerts)[0];
  EXPECT_EQ(back.Name, rule->Name);
  EXPECT_EQ(back.ID, rule->ID);
  EXPECT_EQ(back.Threshold, 80.5);
  EXPECT_EQ(back.LastTrigger.instant, rule->LastTrigger.instant);
  EXPECT_NE(ReadText(AlertFile()).find(".12"), std::string::npos);  // fraction kept, zeros dropped
}

// The local zone for one test; its offset differs from every one in the
// table below but one, so a time written in the local zone shows.
class ScopedZone {
 public:
  // TZ is saved only if it is set, so the destructor can either restore it or unset it. tzset
  // makes the C library's local-time functions use the new zone immediately.
  explicit ScopedZone(const char* zone) {
    if (const char* old = getenv("TZ")) saved_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ScopedZone() {
    if (saved_) setenv("TZ", saved_->c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }

 private:
  // Empty when TZ was unset before the test.
  std::optional<std::string> saved_;
};

// A time read from the file keeps its own offset: "+00:00" is written back as "Z", and ".250" as
// ".25". The printed form shows the offset as +hhmm and then a zone name: UTC, CST for the row
// whose offset equals the local zone's, and the bare offset otherwise.
TEST_F(RulesFileTest, LastTriggerKeepsItsOwnOffsetFromReadingToWriting) {
  ScopedZone zone("Asia/Shanghai");
  TestContext ctx;
  AppContext.store(&ctx);
  struct Case {
    std::string read;     // in the rules file
    std::string written;  // in the next save, the page's answer and the event
    std::string printed;  // in the in-app notifier's line
  };
  const Case cases[] = {
      {"2025-01-02T03:04:05Z", "2025-01-02T03:04:05Z", "2025-01-02 03:04:05 +0000 UTC"},
      {"2025-01-02T03:04:05+00:00", "2025-01-02T03:04:05Z", "2025-01-02 03:04:05 +0000 UTC"},
      {"2025-01-02T03:04:05+05:30", "2025-01-02T03:04:05+05:30", "2025-01-02 03:04:05 +0530 +0530"},
      {"2025-01-01T23:59:59.250-07:00", "2025-01-01T23:59:59.25-07:00",
       "2025-01-01 23:59:59.25 -0700 -0700"},
      {"2025-01-02T11:04:05+08:00", "2025-01-02T11:04:05+08:00", "2025-01-02 11:04:05 +0800 CST"},
      {"0001-01-01T00:00:00Z", "0001-01-01T00:00:00Z", "0001-01-01 00:00:00 +0000 UTC"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.read);
    // The upper-case key also checks that the time member matches regardless of case.
    WriteText(AlertFile(),
              R"({"notify_type":["local"],"alerts":[{"id":"a","LAST_TRIGGER":")" + c.read + R"("}]})");
    auto loaded = loadAlerts();
    ASSERT_TRUE(loaded) << loaded.error().text;
    const auto& rule = (*loaded->Alerts)[0];

    // The encoded loaded value is the answer the page receives: compact JSON, with no space after
    // the colon.
    auto answer = codec::Marshal(ToValue(*loaded));
    ASSERT_TRUE(answer);
    EXPECT_NE(answer->find(R"("last_trigger":")" + c.written + "\""), std::string::npos) << *answer;
    ASSERT_TRUE(SaveAlert(*loaded));
    EXPECT_NE(ReadText(AlertFile()).find(R"("last_trigger": ")" + c.written + "\""),
              std::string::npos);
    const std::string line = inAppLine(rule.get(), metrics::Metric{});
    EXPECT_NE(line.find(" " + c.printed + "}"), std::string::npos) << line;
  }

  // A time the program sets itself is written in the local zone.
  auto rule = std::make_shared<AlertRule>();
  // In the +08:00 local zone this instant is 11:04:05, which is what the save and the printed line
  // must show.
  rule->LastTrigger = codec::Time(std::chrono::seconds(1735787045));  // 2025-01-02T03:04:05Z
  ASSERT_TRUE(SaveAlert(NewRuleNotifyType(defaultNotifyTypes, RuleList{rule})));
  EXPECT_NE(ReadText(AlertFile()).find(R"("last_trigger": "2025-01-02T11:04:05+08:00")"),
            std::string::npos);
  EXPECT_NE(inAppLine(rule.get(), metrics::Metric{}).find(" 2025-01-02 11:04:05 +0800 CST}"),
            std::string::npos);
}

// The rules are encoded before the file is written, so a NaN threshold fails before anything is
// logged, written or emitted. A write failure is logged with exactly the text it returns and emits
// no event, so the count stays at the one from the first save.
TEST_F(RulesFileTest, AFailedSaveReportsWritesAndEmitsNothing) {
  TestContext ctx;
  AppContext.store(&ctx);
  ASSERT_TRUE(SaveAlert(NewRuleNotifyType(defaultNotifyTypes, RuleList{})));
  const std::string before = ReadText(AlertFile());

  // A threshold that has no JSON form: nothing is logged, written or emitted.
  auto bad = std::make_shared<AlertRule>();
  bad->Threshold = std::numeric_limits<double>::quiet_NaN();
  utils::Status encoded = SaveAlert(NewRuleNotifyType(defaultNotifyTypes, RuleList{bad}));
  ASSERT_FALSE(encoded);
  EXPECT_NE(encoded.error().text.find("NaN"), std::string::npos);
  EXPECT_EQ(ReadText(AlertFile()), before);
  EXPECT_EQ(env_.log().Count("保存配置文件失败："), 0u);

  // A data folder that is gone: the write error is logged and returned.
  env_.dirs().DataDir = env_.dir().File("missing");
  utils::Status written = SaveAlert(NewRuleNotifyType(defaultNotifyTypes, RuleList{}));
  ASSERT_FALSE(written);
  EXPECT_NE(written.error().text.find("missing/alert.json"), std::string::npos) << written.error().text;
  auto failed = env_.log().WithMessage("保存配置文件失败：");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].Find("error")->text, written.error().text);
  EXPECT_EQ(ctx.Events("saveAlert").size(), 1u);

  // Loading from there cannot create the defaults either: both failures are
  // reported and the read error comes back.
  auto loaded = loadAlerts();
  ASSERT_FALSE(loaded);
  EXPECT_EQ(env_.log().Count("创建默认配置文件失败："), 1u);
  // The error returned is the read's "open" failure, not the failure to create the defaults.
  EXPECT_NE(loaded.error().text.find("open "), std::string::npos);
}

// ParseAlertRule takes a bare JSON list and logs "Alerts loaded" with the parsed rules. An object
// instead of a list, or a count given as text, fails, and each failure logs "Error parsing alerts"
// once.
TEST_F(RulesFileTest, ParseAlertRuleLogsItsOutcome) {
  auto rules = ParseAlertRule(defaultAlertRules);
  ASSERT_TRUE(rules);
  EXPECT_EQ(rules->size(), 2u);
  auto loaded = env_.log().WithMessage("Alerts loaded");
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_EQ(loaded[0].Find("alerts")->value.AsArray().size(), 2u);

  EXPECT_FALSE(ParseAlertRule("{\"id\":1}"));
  EXPECT_FALSE(ParseAlertRule("[{\"threshold_count\":\"30\"}]"));
  EXPECT_EQ(env_.log().Count("Error parsing alerts"), 2u);
}

}  // namespace
}  // namespace alert
