// One collection run: events per collector, the error path, the alert
// engine's share, and the metric logging switch read at the moment of use.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <stdexcept>

#include "alert/engine.h"
#include "codec/json_writer.h"
#include "config/setting.h"
#include "config/store.h"
#include "monitor/task_manager.h"
#include "monitor_test_support.h"

namespace {

using namespace monitor_test;
using namespace test_support;

// Returns the marshaled text, or the error text in angle brackets, so a failed marshal shows up in
// a mismatch message instead of aborting the test.
std::string JSON(const codec::Value& v) {
  auto json = codec::Marshal(v);
  return json ? *json : "<" + json.error().text + ">";
}

class CollectionRun : public ::testing::Test {
 protected:
  void SetUp() override {
    // The global settings pointer is swapped for a local store and restored in TearDown, so
    // enable_log can be flipped per test without touching shared settings.
    saved_settings_ = config::SettingsStore;
    config::SettingsStore = &settings_;
    settings_.Set("enable_log", true);
    // Events published during a run reach this test context through the global AppContext.
    AppContext.store(&ctx_);
    // The manager gets the monitor capture logger, where collector errors land; metric data and
    // engine notes go to logs_.system instead.
    auto manager = monitor::NewCollectorManager(&logs_.monitor);
    ASSERT_TRUE(manager);
    manager_ = std::move(*manager);
  }
  void TearDown() override {
    // Globals are cleared before the fixture's members are destroyed, so no later use of them
    // reaches objects this fixture owns.
    AppContext.store(nullptr);
    alert::gAlertEngine.store(nullptr);
    config::SettingsStore = saved_settings_;
  }

  std::shared_ptr<ScriptedCollector> Add(const std::string& name, ScriptedCollector::Body body) {
    auto c = std::make_shared<ScriptedCollector>(name, std::move(body));
    manager_->AddCollectors({c});
    return c;
  }
  // Reduces records to the set of their MetricGroup fields, since the order across parallel
  // collectors is not fixed.
  std::set<std::string> Groups(const std::vector<CaptureLogger::Record>& records) {
    std::set<std::string> out;
    for (const auto& r : records) out.insert(r.Get("MetricGroup"));
    return out;
  }
  // Each event must carry exactly one item; the returned list keeps duplicates, so repeated runs
  // can be counted.
  std::vector<std::string> EventGroups() {
    std::vector<std::string> out;
    for (const auto& e : ctx_.Events("updateMonitorDataList")) {
      EXPECT_EQ(e.items.size(), 1u);
      out.push_back(e.items[0].Find("MetricGroup")->AsString());
    }
    return out;
  }

  CaptureLoggers logs_;
  config::Store settings_;
  config::Store* saved_settings_ = nullptr;
  TestContext ctx_;
  std::unique_ptr<monitor::TaskManager> manager_;
};

TEST_F(CollectionRun, EveryCollectorIsPublishedEvaluatedAndLoggedInParallel) {
  // Each collector waits until all six are inside Collect: the run only
  // finishes when they run at the same time.
  std::atomic<int> inside{0};
  Gate all_inside;
  const std::vector<std::string> names = {"cpu_collector",     "cpu_core_collector",
                                          "memory_collector",  "network_collector",
                                          "disk_collector",    "process_collector"};
  for (const auto& name : names) {
    // name is captured by value because the loop variable changes. inside and all_inside are
    // captured by reference and outlive the run, because CollectAll returns only after every task.
    Add(name, [&, name]() -> utils::Result<collector::MetricList> {
      if (++inside == 6) all_inside.Open();
      all_inside.Wait();
      return OneMetric(name + "_value", 1.5);
    });
  }
  manager_->CollectAll();

  auto groups = EventGroups();
  EXPECT_EQ(std::set<std::string>(groups.begin(), groups.end()),
            std::set<std::string>(names.begin(), names.end()));
  // The set comparison alone would hide duplicates; the size check adds that each collector
  // published exactly once.
  EXPECT_EQ(groups.size(), 6u);
  auto data = logs_.system.WithMessage("[METRIC_DATA]");
  EXPECT_EQ(Groups(data), std::set<std::string>(names.begin(), names.end()));
  // On the application log, group before metrics.
  ASSERT_FALSE(data.empty());
  // Field order in the log record is checked by position, not just presence.
  EXPECT_EQ(data[0].fields[0].key, "MetricGroup");
  EXPECT_EQ(data[0].fields[1].key, "Metrics");
  // No engine was started: noted once per collector, collection goes on.
  EXPECT_EQ(logs_.system.Count("AlertEngine is nil"), 6u);
  EXPECT_TRUE(logs_.monitor.Records().empty());
}

TEST_F(CollectionRun, EventPayloadHasMetricsThenMetricGroup) {
  Add("memory_collector", [] { return utils::Result<collector::MetricList>(OneMetric("m", 2)); });
  manager_->CollectAll();
  auto events = ctx_.Events("updateMonitorDataList");
  ASSERT_EQ(events.size(), 1u);
  std::string json = JSON(events[0].items[0]);
  // rfind at position 0 tests that the payload starts with the Metrics key, the reverse of the log
  // record's order.
  EXPECT_EQ(json.rfind("{\"Metrics\":[{\"timestamp\":", 0), 0u) << json;
  EXPECT_NE(json.find("\"name\":\"m\",\"value\":2,\"values\":null,\"labels\":null}],"
                      "\"MetricGroup\":\"memory_collector\"}"),
            std::string::npos)
      << json;
}

TEST_F(CollectionRun, AFailingCollectorIsOnlyLoggedOnTheMetricLog) {
  Add("ok_collector", [] { return utils::Result<collector::MetricList>(OneMetric("ok_metric", 1)); });
  auto bad = Add("bad_collector", []() -> utils::Result<collector::MetricList> {
    return utils::Unexpected("read /proc/stat: permission denied");
  });
  manager_->CollectAll();
  // A failure is not remembered between runs, so the second run calls the collector again.
  manager_->CollectAll();  // tried again on the next run

  EXPECT_EQ(bad->Calls(), 2);
  auto errors = logs_.monitor.WithMessage("[METRIC_ERROR]");
  ASSERT_EQ(errors.size(), 2u);
  // The error record has error level, and the collector name is its first field.
  EXPECT_EQ(errors[0].level, logger::Level::kError);
  EXPECT_EQ(errors[0].fields[0].key, "collector_name");
  EXPECT_EQ(errors[0].Get("collector_name"), "bad_collector");
  EXPECT_EQ(errors[0].Get("error"), "read /proc/stat: permission denied");
  // The failing collector publishes no event and no metric data in either run, while the working
  // one reaches the engine step once per run.
  EXPECT_EQ(EventGroups(), (std::vector<std::string>{"ok_collector", "ok_collector"}));
  EXPECT_EQ(Groups(logs_.system.WithMessage("[METRIC_DATA]")), std::set<std::string>{"ok_collector"});
  EXPECT_EQ(logs_.system.Count("AlertEngine is nil"), 2u);
}

TEST_F(CollectionRun, TheEngineEvaluatesOnlyWhatWasCollected) {
  // There is one rule per metric name, each firing after a single value above zero. Only ok_metric
  // is ever produced, so exactly one rule should notify.
  auto engine = alert::NewAlertEngine();
  auto notifier = std::make_shared<CountingNotifier>("local");
  engine->UpdateNotifier({notifier});
  alert::RuleList rules;
  for (std::string metric : {"ok_metric", "bad_metric"}) {
    auto rule = std::make_shared<alert::AlertRule>();
    rule->ID = metric;
    rule->MetricName = metric;
    rule->Expression = metric + " > 0";
    rule->ThresholdCount = 1;
    rules.push_back(rule);
  }
  engine->ReplaceRules(alert::NewRuleNotifyType(std::vector<std::string>{"local"}, rules));
  // With a global engine set, collected metrics go to it and the nil note is not logged.
  alert::gAlertEngine.store(engine.get());

  Add("ok_collector", [] { return utils::Result<collector::MetricList>(OneMetric("ok_metric", 1)); });
  Add("bad_collector", []() -> utils::Result<collector::MetricList> {
    return utils::Unexpected("no sample");
  });
  manager_->CollectAll();
  // Notification is asynchronous, so the test waits for the first call instead of checking right
  // after CollectAll.
  ASSERT_TRUE(notifier->WaitCalls(1));
  std::this_thread::sleep_for(100ms);  // a second firing would show by now
  EXPECT_EQ(notifier->Rules(), std::vector<std::string>{"ok_metric"});
  EXPECT_EQ(logs_.system.Count("AlertEngine is nil"), 0u);
  // Cleared here as well as in TearDown, because the local engine is destroyed at the end of the
  // test body, before TearDown runs.
  alert::gAlertEngine.store(nullptr);
}

TEST_F(CollectionRun, EmptyAndAbsentListsStillGoThroughEveryStep) {
  // An empty vector and an absent list differ: one marshals to [] and the other to null, in both
  // the event and the log record.
  Add("empty_collector", [] { return utils::Result<collector::MetricList>(std::vector<metrics::Metric>{}); });
  Add("absent_collector", [] { return utils::Result<collector::MetricList>(std::nullopt); });
  manager_->CollectAll();

  std::map<std::string, std::string> payloads;
  for (const auto& e : ctx_.Events("updateMonitorDataList"))
    payloads[e.items[0].Find("MetricGroup")->AsString()] = JSON(e.items[0]);
  EXPECT_EQ(payloads["empty_collector"], R"({"Metrics":[],"MetricGroup":"empty_collector"})");
  EXPECT_EQ(payloads["absent_collector"], R"({"Metrics":null,"MetricGroup":"absent_collector"})");
  std::map<std::string, std::string> logged;
  for (const auto& r : logs_.system.WithMessage("[METRIC_DATA]")) logged[r.Get("MetricGroup")] = r.Get("Metrics");
  EXPECT_EQ(logged["empty_collector"], "[]");
  EXPECT_EQ(logged["absent_collector"], "null");
  // Neither list is skipped before the engine step; both reach it and log the nil note.
  EXPECT_EQ(logs_.system.Count("AlertEngine is nil"), 2u);
}

TEST_F(CollectionRun, LoggingSwitchIsReadWhenEachCollectorGetsThere) {
  Gate early_logged, release_late;
  Add("early_collector", [] { return utils::Result<collector::MetricList>(OneMetric("a", 1)); });
  // The late collector blocks until the switch is off, so a single run sees the switch in both
  // states.
  Add("late_collector", [&] {
    release_late.Wait();
    return utils::Result<collector::MetricList>(OneMetric("b", 1));
  });
  std::thread run([&] { manager_->CollectAll(); });
  // Waiting for the first METRIC_DATA record guarantees the early collector logged before the
  // switch flips.
  ASSERT_TRUE(logs_.system.WaitFor("[METRIC_DATA]", 1));
  settings_.Set("enable_log", false);  // as a save does, inside the run
  release_late.Open();
  run.join();
  EXPECT_EQ(Groups(logs_.system.WithMessage("[METRIC_DATA]")), std::set<std::string>{"early_collector"});
  // Publishing does not depend on the switch, so both events are still emitted.
  EXPECT_EQ(EventGroups().size(), 2u);

  // Off for a whole run, then on again.
  logs_.system.Clear();
  // With the log cleared and the switch still off, a whole run writes no data records; switching
  // it back on gives one record per collector.
  manager_->CollectAll();
  EXPECT_EQ(logs_.system.Count("[METRIC_DATA]"), 0u);
  settings_.Set("enable_log", true);
  manager_->CollectAll();
  EXPECT_EQ(logs_.system.Count("[METRIC_DATA]"), 2u);
}

TEST_F(CollectionRun, ACollectorThatThrowsDoesNotStopTheRun) {
  // The thrown task's panic entry goes to fd 2, which this captures for the test.
  StderrCapture err;
  Add("throwing_collector", []() -> utils::Result<collector::MetricList> {
    throw std::runtime_error("index out of range");
  });
  Add("ok_collector", [] { return utils::Result<collector::MetricList>(OneMetric("ok", 1)); });
  manager_->CollectAll();  // returns: the counter went down for the thrown task too
  EXPECT_EQ(EventGroups(), std::vector<std::string>{"ok_collector"});
  EXPECT_EQ(Groups(logs_.system.WithMessage("[METRIC_DATA]")), std::set<std::string>{"ok_collector"});
  // A thrown exception is not turned into a METRIC_ERROR record on the monitor log.
  EXPECT_TRUE(logs_.monitor.Records().empty());
  // The worker writes its entry after the run's counter went down.
  EXPECT_TRUE(Eventually([&] {
    return err.Text().find("worker exits from panic: index out of range\n") != std::string::npos;
  })) << err.Text();
}

}  // namespace
