// A collection run through the real bridge: the page gets the run's data
// events in one delivery at its end, while the back end hears each at once
// and other events are not held.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "monitor/task_manager.h"
#include "monitor_test_support.h"
#include "platform/shell/bridge.h"

namespace {

using namespace monitor_test;
using namespace test_support;

// The page's side of the bridge: each call into the page as the names and
// metric groups of its events ("AlertNotify" stands for itself).
class RecordingPage final : public shell::PageSink {
 public:
  void DeliverEvents(std::vector<shell::PageEvent> batch) override {
    std::vector<std::string> call;
    for (const auto& event : batch) {
      auto at = event.items_json.find(R"("MetricGroup":")");
      if (at == std::string::npos) {
        call.push_back(event.name);
        continue;
      }
      at += 15;
      call.push_back(event.items_json.substr(at, event.items_json.find('"', at) - at));
    }
    std::lock_guard lock(mu_);
    calls_.push_back(std::move(call));
  }
  void SettleCall(int64_t, bool, std::string) override {}
  void BeginWindowDrag() override {}

  std::vector<std::vector<std::string>> Calls() {
    std::lock_guard lock(mu_);
    return calls_;
  }

 private:
  std::mutex mu_;
  std::vector<std::vector<std::string>> calls_;
};

class RunDelivery : public ::testing::Test {
 protected:
  void SetUp() override {
    AppContext.store(&bridge_);
    auto manager = monitor::NewCollectorManager(&logs_.monitor);
    ASSERT_TRUE(manager);
    manager_ = std::move(*manager);
  }
  void TearDown() override { AppContext.store(nullptr); }

  void Add(const std::string& name, ScriptedCollector::Body body) {
    manager_->AddCollectors({std::make_shared<ScriptedCollector>(name, std::move(body))});
  }
  static utils::Result<collector::MetricList> Sample() { return OneMetric("m", 1); }

  CaptureLoggers logs_;
  RecordingPage page_;
  shell::Bridge bridge_{nullptr, &page_};
  std::unique_ptr<monitor::TaskManager> manager_;
};

TEST_F(RunDelivery, ARunIsOneCallIntoThePageAndHoldsNothingElse) {
  StderrCapture err;  // the throwing collector's worker writes its entry there
  std::atomic<int> heard{0};
  bridge_.On("updateMonitorDataList", [&](const shell::Items&) { ++heard; });
  for (std::string name : {"cpu_collector", "memory_collector", "disk_collector"})
    Add(name, [] { return Sample(); });
  Add("failing_collector",
      []() -> utils::Result<collector::MetricList> { return utils::Unexpected("no sample"); });
  Add("throwing_collector", []() -> utils::Result<collector::MetricList> {
    throw std::runtime_error("index out of range");
  });
  // The last one waits inside the run until the back end has heard the
  // other three (the page's copy is held before a listener starts), and
  // raises an alert the page must get at once.
  bool heard_during_run = false, alert_during_run = false;
  Add("process_collector", [&] {
    heard_during_run = Eventually([&] { return heard.load() == 3; });
    shell::EventsEmit(AppContext.load(), "AlertNotify", {codec::Value("rule"), codec::Value(1)});
    alert_during_run = page_.Calls() == std::vector<std::vector<std::string>>{{"AlertNotify"}};
    return Sample();
  });

  manager_->CollectAll();
  EXPECT_TRUE(heard_during_run);
  EXPECT_TRUE(alert_during_run);
  auto calls = page_.Calls();
  ASSERT_EQ(calls.size(), 2u);
  // Ended by the slowest collector, the others in the order they finished.
  ASSERT_EQ(calls[1].size(), 4u);
  EXPECT_EQ(calls[1].back(), "process_collector");
  EXPECT_EQ(std::set<std::string>(calls[1].begin(), calls[1].end() - 1),
            (std::set<std::string>{"cpu_collector", "memory_collector", "disk_collector"}));
  // Listener threads and the thrown task's entry may still be finishing.
  EXPECT_TRUE(Eventually([&] { return heard.load() == 4; }));
  EXPECT_TRUE(
      Eventually([&] { return err.Text().find("worker exits from panic") != std::string::npos; }));
}

TEST_F(RunDelivery, ARunThatPublishesNothingMakesNoCall) {
  Add("failing_collector",
      []() -> utils::Result<collector::MetricList> { return utils::Unexpected("no sample"); });
  manager_->CollectAll();
  manager_->CollectAll();
  EXPECT_TRUE(page_.Calls().empty());
}

TEST_F(RunDelivery, OverlappingRunsLoseNothingAndKeepEmitOrder) {
  // The slow collector stalls only in the first run, so the second run
  // starts and ends while the first is still going.
  Gate release;
  std::atomic<int> slow_calls{0};
  std::atomic<int> heard{0};
  bridge_.On("updateMonitorDataList", [&](const shell::Items&) { ++heard; });
  Add("fast_collector", [] { return Sample(); });
  Add("slow_collector", [&] {
    if (++slow_calls == 1) release.Wait();
    return Sample();
  });

  std::thread first([&] { manager_->CollectAll(); });
  // The first run's fast task is past its emit once it reaches the engine.
  bool fast_done = Eventually([&] { return logs_.system.Count("AlertEngine is nil") == 1; });
  if (fast_done) manager_->CollectAll();
  release.Open();
  first.join();
  ASSERT_TRUE(fast_done);
  EXPECT_TRUE(Eventually([&] { return heard.load() == 4; }));

  // The first run's fast event goes when the second starts, the second
  // run's two when it ends, the stalled one when the first run ends.
  auto calls = page_.Calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0], std::vector<std::string>{"fast_collector"});
  EXPECT_EQ(std::set<std::string>(calls[1].begin(), calls[1].end()),
            (std::set<std::string>{"fast_collector", "slow_collector"}));
  EXPECT_EQ(calls[2], std::vector<std::string>{"slow_collector"});
}

}  // namespace
