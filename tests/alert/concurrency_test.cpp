// Evaluation, saves, reloads and the page's query at the same time. CI runs
// this suite under ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>
#include <vector>

#include "alert/engine.h"
#include "alert/rule.h"
#include "alert_test_support.h"
#include "support/counting_notifier.h"
#include "support/eventually.h"

namespace alert {
namespace {

using alert_test::Environment;
using test_support::CountingNotifier;
using test_support::ReadText;
using test_support::TestContext;

// The expression is built from the metric name, so a rule with an empty metric gets ">90". Such
// nameless rules stay in the list but are not evaluated.
std::shared_ptr<AlertRule> Rule(std::string id, std::string metric, int64_t count) {
  auto rule = std::make_shared<AlertRule>();
  rule->ID = std::move(id);
  rule->MetricName = metric;
  rule->Expression = metric + ">90";
  rule->ThresholdCount = count;
  return rule;
}

metrics::Metric Sample(std::string name, double value) {
  metrics::Metric m;
  m.Timestamp = metrics::Now();
  m.Name = std::move(name);
  m.Value = value;
  return m;
}

// A null rule shows as "<nil>", so the comparison also checks where null entries sit. An absent
// list gives no IDs.
std::vector<std::string> Ids(const RuleNotifyType& rules) {
  std::vector<std::string> ids;
  if (rules.Alerts)
    for (const auto& r : *rules.Alerts) ids.push_back(r ? r->ID : "<nil>");
  return ids;
}

class ConcurrencyTest : public ::testing::Test {
 protected:
  // The window context has to be stored before StartAlertEngine, which otherwise logs and leaves
  // no engine. Drain then delivers what start-up queued.
  void SetUp() override {
    AppContext.store(&ctx_);
    StartAlertEngine({notifier_});
    ctx_.Drain();
    engine_ = gAlertEngine.load();
    ASSERT_NE(engine_, nullptr);
  }
  void TearDown() override {
    // Queued deliveries are drained before the engine pointer is cleared.
    ctx_.Drain();
    gAlertEngine.store(nullptr);
  }
  // Decodes the rules file that the last save wrote, for comparison with what the engine holds.
  RuleNotifyType FileRules() {
    RuleNotifyType rules;
    EXPECT_TRUE(codec::DecodeText(ReadText(env_.dir().File("alert.json")), rules, "RuleNotifyType"));
    return rules;
  }

  Environment env_;
  TestContext ctx_;
  std::shared_ptr<CountingNotifier> notifier_ = std::make_shared<CountingNotifier>("local");
  AlertEngine* engine_ = nullptr;
};

TEST_F(ConcurrencyTest, EvaluationGoesOnWhileSavesReplaceTheRules) {
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      while (!stop.load()) {
        EvaluateMetric({Sample("memory_usage", 95), Sample("total_cpu_percent", 50),
                        Sample("swap_usage", 99)});
      }
    });
  }
  threads.emplace_back([&] {
    while (!stop.load()) {
      RuleNotifyType held = engine_->Rules();
      // The query must return a rule list even in the middle of a replacement.
      ASSERT_TRUE(held.Alerts);
    }
  });
  for (int i = 0; i < 60; ++i) {
    // One save in three lists no notifier types and the others list "local". Thresholds cycle
    // through 0 to 3, and each list also holds a swap rule or a nameless rule, plus a null entry.
    const auto types = i % 3 == 0 ? std::optional<std::vector<std::string>>{} : std::vector<std::string>{"local"};
    ASSERT_TRUE(SaveAlert(NewRuleNotifyType(
        types, RuleList{Rule("mem" + std::to_string(i), "memory_usage", i % 4),
                        Rule("swap" + std::to_string(i), i % 2 ? "swap_usage" : "", 2), nullptr})));
  }
  // After the last save, draining delivers the pending events before the threads stop and the
  // engine is compared with the file.
  ctx_.Drain();
  stop.store(true);
  for (auto& t : threads) t.join();

  EXPECT_EQ(Ids(engine_->Rules()), Ids(FileRules()));
  EXPECT_EQ(engine_->Rules().NotifyType, FileRules().NotifyType);
  EXPECT_GT(notifier_->Calls(), 0u);
}

TEST_F(ConcurrencyTest, OverlappingEvaluationsCountEveryHitOnceAndFireOnce) {
  constexpr int kThreads = 6;
  constexpr int kHits = 500;
  engine_->UpdateAlertRuleType(std::vector<std::string>{"local"});
  // A threshold of -1 keeps only its low 32 bits, 4294967295, which 3000 hits never reach.
  // "every5" fires on each fifth hit.
  engine_->UpdateAlertRule({Rule("never", "memory_usage", -1), Rule("every5", "swap_usage", 5)});
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < kHits; ++i) engine_->EvaluateMetric({Sample("memory_usage", 95), Sample("swap_usage", 95)});
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(engine_->alertFor("memory_usage")->State->TriggerCount.load(), uint32_t{kThreads * kHits});
  // 6 × 500 = 3000 hits on a threshold of 5 end exactly on a firing, so the count is back at zero.
  EXPECT_EQ(engine_->alertFor("swap_usage")->State->TriggerCount.load(), 0u);
  // Every firing is sent, or skipped while the rule's previous send runs.
  ASSERT_TRUE(test_support::Eventually([this] { return engine_->sendsInFlight() == 0; }));
  // 3000 / 5 = 600 firings, each counted either as a call or as one skip record.
  EXPECT_EQ(notifier_->Calls() + env_.log().Count("Notification skipped: the previous one is still being sent"),
            size_t{kThreads * kHits / 5});
}

TEST_F(ConcurrencyTest, OverlappingSavesLeaveTheEngineWithWhatTheFileHolds) {
  // Deliveries start late and in random order, as listener threads may.
  ctx_.SetListenerDelay([] {
    // Each delivering thread has its own generator, so no generator is shared between threads.
    thread_local std::mt19937 rng(std::random_device{}());
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % 3000));
  });
  for (int round = 0; round < 5; ++round) {
    std::vector<std::thread> savers;
    for (int t = 0; t < 4; ++t)
      savers.emplace_back([t, round] {
        for (int i = 0; i < 5; ++i) {
          const std::string id = std::to_string(round) + "-" + std::to_string(t) + "-" + std::to_string(i);
          EXPECT_TRUE(SaveAlert(NewRuleNotifyType(defaultNotifyTypes, RuleList{Rule(id, "memory_usage", 3)})));
        }
      });
    for (auto& t : savers) t.join();
    ctx_.Drain();
    // However the deliveries of a round interleave, once they are drained the engine holds the
    // rules of the last write to the file.
    EXPECT_EQ(Ids(engine_->Rules()), Ids(FileRules())) << "round " << round;
  }
}

}  // namespace
}  // namespace alert
