/*
 * Tests the alert engine directly. A test-owned AlertEngine gets its notifiers and types in the
 * fixture, its rules through UpdateAlertRule, and its samples through EvaluateMetric. Counting
 * notifiers record the calls and the capturing logger records the messages. RunningEngineTest
 * instead starts the process-wide engine with a test context, so saves go through the rules file
 * and the delivered "saveAlert" event. Sends finish in the background, so the checks first wait
 * for them with Eventually or WaitCalls.
 */
#include "alert/engine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>

#include "alert_test_support.h"
#include "support/counting_notifier.h"
#include "support/eventually.h"

namespace alert {
namespace {

using alert_test::Environment;
using test_support::CountingNotifier;
using test_support::TestContext;

std::shared_ptr<AlertRule> Rule(std::string id, std::string metric, std::string expression,
                                int64_t count) {
  auto rule = std::make_shared<AlertRule>();
  rule->ID = std::move(id);
  rule->MetricName = std::move(metric);
  rule->Expression = std::move(expression);
  rule->ThresholdCount = count;
  return rule;
}

// Takes any value, so tests can feed integers, lists and nulls as well as numbers.
metrics::Metric Sample(std::string name, codec::Value value) {
  metrics::Metric m;
  m.Timestamp = metrics::Now();
  m.Name = std::move(name);
  m.Value = std::move(value);
  return m;
}

class EngineTest : public ::testing::Test {
 protected:
  // Each test starts with one "local" notifier and the "local" type listed. Rules are added by
  // each test.
  EngineTest() {
    engine_.UpdateNotifier({local_});
    engine_.UpdateAlertRuleType(std::vector<std::string>{"local"});
  }
  // Some tests start the process-wide engine; clearing the pointer keeps it out of the next test.
  void TearDown() override { gAlertEngine.store(nullptr); }

  // Each sample after the sends of the previous one have ended, as at one
  // sample a second with a quick notifier: a firing whose previous send is
  // still running is skipped.
  void Evaluate(const std::string& name, codec::Value value, int times = 1) {
    for (int i = 0; i < times; ++i) {
      ASSERT_TRUE(test_support::Eventually([this] { return engine_.sendsInFlight() == 0; }));
      engine_.EvaluateMetric({Sample(name, value)});
    }
  }
  uint32_t Count(std::string_view metric) {
    // A name with no alert, as after a save that renamed the metric, counts as zero.
    auto alert = engine_.alertFor(metric);
    return alert ? alert->State->TriggerCount.load() : 0;
  }
  // Calls that were started have finished, and no others came.
  void ExpectCalls(CountingNotifier& n, size_t calls) {
    ASSERT_TRUE(n.WaitCalls(calls));
    // The 30 ms pause lets any call beyond the expected number arrive before the exact count is
    // checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(n.Calls(), calls);
  }

  Environment env_;
  std::shared_ptr<CountingNotifier> local_ = std::make_shared<CountingNotifier>("local");
  AlertEngine engine_;
};

TEST_F(EngineTest, CountsConsecutiveHitsFiresOnTheNthAndStartsAgain) {
  // Threshold 3: two hits leave the count at 2, and the third fires, sends one notification and
  // resets the count to zero.
  engine_.UpdateAlertRule({Rule("cpu", "total_cpu_percent", "total_cpu_percent>80", 3)});
  Evaluate("total_cpu_percent", 85.0, 2);
  EXPECT_EQ(Count("total_cpu_percent"), 2u);
  Evaluate("total_cpu_percent", 85.0);
  EXPECT_EQ(Count("total_cpu_percent"), 0u);  // fired and reset
  ExpectCalls(*local_, 1);
  EXPECT_EQ(local_->Rules(), std::vector<std::string>{"cpu"});

  // A miss resets; two hits, a miss, two hits never reach three.
  Evaluate("total_cpu_percent", 85.0, 2);
  Evaluate("total_cpu_percent", 50.0);
  EXPECT_EQ(Count("total_cpu_percent"), 0u);
  Evaluate("total_cpu_percent", 85.0, 2);
  EXPECT_EQ(Count("total_cpu_percent"), 2u);
  // Each evaluation stamps the alert's state with its time.
  EXPECT_NE(engine_.alertFor("total_cpu_percent")->State->LastEvalTime, codec::kZeroTime);

  // An evaluation error leaves the count as it was (a list cannot be compared).
  Evaluate("total_cpu_percent", codec::Value(codec::Array{1, 2}));
  EXPECT_EQ(Count("total_cpu_percent"), 2u);
  auto errors = env_.log().WithMessage("Error evaluating rule");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_FALSE(errors[0].Find("error")->text.empty());
  // The error neither counted nor reset, so this hit is the third counted one and the rule fires a
  // second time.
  Evaluate("total_cpu_percent", 85.0);
  ExpectCalls(*local_, 2);
}

TEST_F(EngineTest, ThresholdCountUsesItsLow32Bits) {
  struct Case {
    int64_t threshold_count;
    size_t fires_in_three_hits;
    uint32_t count_after;
  };
  // Only the low 32 bits count, and 0 acts like 1. 4294967296 is 2^32, whose low bits are 0, so
  // every hit fires. 4294967298 leaves 2, so three hits fire once and leave a count of 1. -1
  // leaves 4294967295, which three hits never reach.
  const Case cases[] = {{0, 3, 0}, {1, 3, 0}, {-1, 0, 3}, {4294967296, 3, 0}, {4294967298, 1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.threshold_count);
    // A fresh notifier for each case, so each case's call count starts at zero.
    auto notifier = std::make_shared<CountingNotifier>("local");
    engine_.UpdateNotifier({notifier});
    // Replacing the rule restarts its count from zero.
    engine_.UpdateAlertRule({Rule("r", "memory_usage", "memory_usage>90", c.threshold_count)});
    Evaluate("memory_usage", 95.0, 3);
    EXPECT_EQ(Count("memory_usage"), c.count_after);
    ExpectCalls(*notifier, c.fires_in_three_hits);
  }
}

TEST_F(EngineTest, ExpressionResultsAndFailures) {
  struct Case {
    const char* expression;
    codec::Value value;
    bool hit;
    bool error;
  };
  // A number result hits when it is above zero. NaN and text do not hit, and raise no error. A
  // missing parameter, bad syntax, an empty value and a list all fail.
  const Case cases[] = {
      {"memory_usage>90", 95.0, true, false},
      {"$memory_usage > $90", 95.0, true, false},  // every "$" goes
      {"memory_usage - 90", 95.0, true, false},    // a number above zero hits
      {"memory_usage - 90", 85.0, false, false},
      {"memory_usage", std::numeric_limits<double>::quiet_NaN(), false, false},
      {"'text'", 95.0, false, false},
      {"memory_usage>90", int64_t{95}, true, false},
      {"other_metric>90", 95.0, false, true},
      {"memory_usage>", 95.0, false, true},
      {"memory_usage>90", codec::Value(), false, true},  // a list metric's empty value
      {"memory_usage>90", codec::Value(codec::Array{codec::Value(codec::Members{{"usedPercent", 95.0}})}),
       false, true},  // the volume records of "disk_usage"
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expression);
    AlertRule rule = *Rule("r", "memory_usage", c.expression, 1);
    // The metric's value becomes the expression's one parameter, under the rule's metric name. The
    // result tells whether the rule hits, or why evaluation failed.
    auto hit = engine_.evaluateRuleMetric(rule, Sample("memory_usage", c.value));
    // An unexpected failure prints its message.
    ASSERT_EQ(!hit, c.error) << (hit ? "" : hit.error().text);
    if (hit) {
      EXPECT_EQ(*hit, c.hit);
    }
  }
  auto missing = engine_.evaluateRuleMetric(*Rule("r", "memory_usage", "other_metric>90", 1),
                                            Sample("memory_usage", 95.0));
  EXPECT_EQ(missing.error().text, "No parameter 'other_metric' found.");
}

TEST_F(EngineTest, TheLastRuleForANameIsEvaluatedAndNamelessRulesNever) {
  // Two rules name memory_usage, and only the later one, "second" (above 50), is evaluated; it
  // hits at 60 where "first" would not. The null entry and the nameless rule with a broken
  // expression are passed over.
  engine_.UpdateAlertRule({Rule("first", "memory_usage", "memory_usage>90", 1), nullptr,
                           Rule("nameless", "", "broken(", 1),
                           Rule("second", "memory_usage", "memory_usage>50", 1)});
  Evaluate("memory_usage", 60.0);
  // A sample with an empty name matches no rule, not even the nameless one.
  engine_.EvaluateMetric({Sample("", 60.0)});
  ExpectCalls(*local_, 1);
  EXPECT_EQ(local_->Rules(), std::vector<std::string>{"second"});
  // No error record is logged, so the broken expression was never evaluated.
  EXPECT_EQ(env_.log().Count("Error evaluating rule"), 0u);
  RuleNotifyType held = engine_.Rules();
  ASSERT_EQ(held.Alerts->size(), 4u);  // every rule stays in the query
  EXPECT_EQ((*held.Alerts)[1], nullptr);
}

TEST_F(EngineTest, NotifiersRunOncePerFiringWhenTheirTypeIsListed) {
  auto local2 = std::make_shared<CountingNotifier>("local");
  auto email = std::make_shared<CountingNotifier>("email");
  auto webhook = std::make_shared<CountingNotifier>("webhook");
  engine_.UpdateNotifier({local_, email, webhook, local2});
  // Each notifier whose type is listed runs once per firing. Listing "local" twice and adding
  // "LOCAL" gives no extra call, and webhook, which is not listed, gets none.
  engine_.UpdateAlertRuleType(std::vector<std::string>{"local", "email", "local", "LOCAL"});
  engine_.UpdateAlertRule({Rule("r", "memory_usage", "memory_usage>90", 1)});
  Evaluate("memory_usage", 95.0);
  ExpectCalls(*local_, 1);
  ExpectCalls(*local2, 1);
  ExpectCalls(*email, 1);
  EXPECT_EQ(webhook->Calls(), 0u);

  // With no types listed a firing still resets the count and calls nobody.
  engine_.UpdateAlertRuleType(std::nullopt);
  // Threshold 2: the second hit fires and resets the count, but with no types listed no notifier
  // runs, so local keeps its one call.
  engine_.UpdateAlertRule({Rule("r", "memory_usage", "memory_usage>90", 2)});
  Evaluate("memory_usage", 95.0, 2);
  EXPECT_EQ(Count("memory_usage"), 0u);
  ExpectCalls(*local_, 1);
}

TEST_F(EngineTest, AFailingNotifierIsLoggedAtEveryFiring) {
  auto failing = std::make_shared<CountingNotifier>("local", "dial tcp 127.0.0.1:25: connection refused");
  engine_.UpdateNotifier({failing});
  engine_.UpdateAlertRule({Rule("r", "memory_usage", "memory_usage>90", 1)});
  // Two firings, each logged at error level with the notifier's own error text in the "error"
  // field.
  Evaluate("memory_usage", 95.0, 2);
  ASSERT_TRUE(env_.log().WaitFor("Failed to send notification", 2));
  auto records = env_.log().WithMessage("Failed to send notification");
  EXPECT_EQ(records[0].Find("error")->text, "dial tcp 127.0.0.1:25: connection refused");
  EXPECT_EQ(records[0].level, logger::Level::kError);
}

TEST_F(EngineTest, AFiringWhoseSendIsStillRunningIsSkipped) {
  auto email = std::make_shared<CountingNotifier>("email");
  engine_.UpdateNotifier({local_, email});
  engine_.UpdateAlertRuleType(std::vector<std::string>{"local", "email"});
  auto cpu = Rule("cpu", "total_cpu_percent", "total_cpu_percent>80", 1);
  cpu->Name = "CPU busy";
  engine_.UpdateAlertRule({cpu, Rule("mem", "memory_usage", "memory_usage>90", 1)});
  // Holding local keeps cpu's first send to it running, while the email send completes.
  local_->Hold(true);
  Evaluate("total_cpu_percent", 85.0);
  ASSERT_TRUE(email->WaitCalls(1));
  ASSERT_TRUE(test_support::Eventually([this] { return engine_.sendsInFlight() == 1; }));
  // Both metrics hit together. cpu→local is skipped, while cpu→email, mem→local and mem→email go
  // out, so once released local has 2 calls and email 3.
  engine_.EvaluateMetric({Sample("total_cpu_percent", 85.0), Sample("memory_usage", 95.0)});

  // Only the held pair is skipped: the other notifier and the other rule are sent.
  auto skipped = env_.log().WithMessage("Notification skipped: the previous one is still being sent");
  ASSERT_EQ(skipped.size(), 1u);
  EXPECT_EQ(skipped[0].level, logger::Level::kWarn);
  // The record names the rule by its display name and names the notifier type whose send is still
  // running.
  EXPECT_EQ(skipped[0].Get("alertName"), "CPU busy");
  EXPECT_EQ(skipped[0].Get("notifyType"), "local");
  local_->Hold(false);
  ExpectCalls(*local_, 2);
  ExpectCalls(*email, 3);
  auto sent = local_->Rules();  // both were held, so in either order
  EXPECT_EQ(std::multiset<std::string>(sent.begin(), sent.end()), (std::multiset<std::string>{"cpu", "mem"}));

  // Once it has ended, the rule's next firing is sent again.
  Evaluate("total_cpu_percent", 85.0);
  ExpectCalls(*local_, 3);
  EXPECT_EQ(env_.log().Count("Notification skipped: the previous one is still being sent"), 1u);
}

TEST_F(EngineTest, ANotifierKeepsItsAlertWhenTheRulesAreReplaced) {
  local_->Hold(true);
  engine_.UpdateAlertRule({Rule("old", "memory_usage", "memory_usage>90", 1)});
  Evaluate("memory_usage", 95.0);
  // The rules are replaced while the old rule's send is held.
  engine_.UpdateAlertRule({Rule("new", "memory_usage", "memory_usage>90", 1)});
  local_->Hold(false);
  ExpectCalls(*local_, 1);
  // The held send still reports the rule it was started for, not the rule that replaced it.
  EXPECT_EQ(local_->Rules(), std::vector<std::string>{"old"});
}

TEST_F(EngineTest, NoEngineOrNoWindowContext) {
  gAlertEngine.store(nullptr);
  // The free function logs once and evaluates nothing when no engine is set.
  EvaluateMetric({Sample("memory_usage", 95.0)});
  EXPECT_EQ(env_.log().Count("AlertEngine is nil"), 1u);

  // Without a window context, start-up logs, sets no engine and writes no rules file.
  StartAlertEngine({local_});
  EXPECT_EQ(gAlertEngine.load(), nullptr);
  EXPECT_EQ(env_.log().Count("AppContext is nil, cannot start alert engine"), 1u);
  EXPECT_FALSE(std::filesystem::exists(env_.dir().File("alert.json")));
}

class RunningEngineTest : public EngineTest {
 protected:
  void SetUp() override {
    // The context goes in first, because StartAlertEngine does not start without one.
    AppContext.store(&ctx_);
    StartAlertEngine({local_});
    ctx_.Drain();
    engine = gAlertEngine.load();
    ASSERT_NE(engine, nullptr);
  }
  void TearDown() override {
    ctx_.Drain();
    EngineTest::TearDown();
  }
  TestContext ctx_;
  AlertEngine* engine = nullptr;
};

TEST_F(RunningEngineTest, StartsWithTheDefaultsAndFollowsEverySave) {
  RuleNotifyType held = engine->Rules();
  ASSERT_EQ(held.Alerts->size(), 2u);
  // Start-up loads the two default rules and the "local" type.
  EXPECT_EQ((*held.Alerts)[0]->ID, "alertRuleId1");
  EXPECT_EQ(held.NotifyType, std::vector<std::string>{"local"});

  // A count in progress restarts from zero; a renamed metric is no longer
  // evaluated under its old name.
  for (int i = 0; i < 5; ++i) engine->EvaluateMetric({Sample("memory_usage", 95.0)});
  // Five hits leave the default memory rule counting without firing.
  EXPECT_EQ(engine->alertFor("memory_usage")->State->TriggerCount.load(), 5u);
  // The save replaces the rules: counts start over, the default CPU rule's metric loses its alert,
  // and memory_usage now belongs to rule "mem".
  ASSERT_TRUE(SaveAlert(NewRuleNotifyType(std::vector<std::string>{"email"},
                                          RuleList{Rule("renamed", "swap_usage", "swap_usage>1", 30),
                                                   Rule("mem", "memory_usage", "memory_usage>90", 30)})));
  // Drain delivers the save's event to the engine before the checks.
  ctx_.Drain();
  EXPECT_EQ(engine->alertFor("total_cpu_percent"), nullptr);
  EXPECT_EQ(engine->alertFor("memory_usage")->State->TriggerCount.load(), 0u);
  EXPECT_EQ(engine->alertFor("memory_usage")->Rule->ID, "mem");
  EXPECT_EQ(engine->Rules().NotifyType, std::vector<std::string>{"email"});

  // Saving no types and no rules leaves an empty rule list and no type list.
  ASSERT_TRUE(SaveAlert(NewRuleNotifyType(std::nullopt, std::nullopt)));
  ctx_.Drain();
  held = engine->Rules();
  ASSERT_TRUE(held.Alerts);  // the query answers [] even with no rules
  EXPECT_TRUE(held.Alerts->empty());
  EXPECT_FALSE(held.NotifyType);
}

TEST_F(RunningEngineTest, UnreadableDeliveriesLeaveTheRules) {
  // No item, a number, a JSON list, and a cut-off JSON text: each one fails to parse.
  const shell::Items bad[] = {{}, {codec::Value(42)}, {codec::Value("[1,2]")}, {codec::Value("{\"alerts\":")}};
  for (const auto& items : bad) ctx_.Emit("saveAlert", items);
  ctx_.Drain();
  // Four parse errors are logged, and the two default rules are still held.
  EXPECT_EQ(env_.log().Count("Error parsing alerts"), 4u);
  EXPECT_EQ(engine->Rules().Alerts->size(), 2u);
}

TEST_F(RunningEngineTest, ADeliveryOfAnOlderSaveIsNotAppliedOverANewerOne) {
  // Deliveries are held back so both writes happen first; then the newer one
  // is applied before the older one arrives.
  AppContext.store(nullptr);
  ASSERT_TRUE(SaveAlert(NewRuleNotifyType(defaultNotifyTypes, RuleList{Rule("older", "a", "a>1", 1)})));
  const std::string older = latestRulesWrite().text;
  ASSERT_TRUE(SaveAlert(NewRuleNotifyType(defaultNotifyTypes, RuleList{Rule("newer", "b", "b>1", 1)})));
  const std::string newer = latestRulesWrite().text;
  // The written texts are handed over directly, newer first. The older one is recognised as older
  // and dropped.
  onSaveAlert({codec::Value(newer)});
  onSaveAlert({codec::Value(older)});
  EXPECT_EQ((*engine->Rules().Alerts)[0]->ID, "newer");
  // The file also still holds the newer save.
  EXPECT_EQ(test_support::ReadText(env_.dir().File("alert.json")), newer);
}

}  // namespace
}  // namespace alert
