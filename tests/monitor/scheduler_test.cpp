// The job scheduler's timing and the collection scheduler's restarts.
#include "monitor/scheduler.h"

#include <gtest/gtest.h>

#include <atomic>

#include "monitor_test_support.h"

namespace {

using namespace monitor_test;
using namespace test_support;
using std::chrono::seconds;
using TP = monitor::WallClock::time_point;

TEST(NextDue, FollowsTheStartTheSecondRunAndThenTheDueTimes) {
  const TP t0{seconds(1000)};
  const seconds n(5);
  struct Case {
    const char* what;
    int index;
    TP prev_due, prev_started, now, want;
  };
  const Case cases[] = {
      {"first run at start", 1, t0, t0, t0, t0},
      {"second n after start", 2, t0, t0 + seconds(1), t0 + seconds(1), t0 + seconds(5)},
      {"third n after the second started", 3, t0 + seconds(5), t0 + seconds(6), t0 + seconds(6),
       t0 + seconds(11)},
      {"later ones n after the previous due time", 4, t0 + seconds(11), t0 + seconds(13),
       t0 + seconds(13), t0 + seconds(16)},
      {"a due time already past is skipped", 4, t0 + seconds(11), t0 + seconds(17),
       t0 + seconds(17), t0 + seconds(21)},
      {"when the next one has passed too, at once", 4, t0 + seconds(11), t0 + seconds(30),
       t0 + seconds(30), t0 + seconds(30)},
      {"a due time equal to now is not past", 4, t0 + seconds(11), t0 + seconds(16),
       t0 + seconds(16), t0 + seconds(16)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(monitor::NextDue(c.index, t0, c.prev_due, c.prev_started, n, c.now), c.want)
        << c.what;
  }
}

TEST(JobScheduler, RunsAtOnceThenEveryPeriod) {
  std::mutex mu;
  std::vector<std::chrono::steady_clock::time_point> runs;
  monitor::JobScheduler s;
  ASSERT_TRUE(s.Every(1, [&] {
    std::lock_guard lock(mu);
    runs.push_back(std::chrono::steady_clock::now());
  }));
  const auto started = std::chrono::steady_clock::now();
  s.Start();
  EXPECT_TRUE(s.IsRunning());
  ASSERT_TRUE(Eventually([&] {
    std::lock_guard lock(mu);
    return runs.size() >= 3;
  }));
  s.Stop();
  EXPECT_FALSE(s.IsRunning());
  std::lock_guard lock(mu);
  EXPECT_LT(runs[0] - started, 900ms);
  // Never early: each later run at least a period after the one before
  // (less the clock's rounding), and not much later.
  for (size_t i = 1; i < 3; ++i) {
    EXPECT_GT(runs[i] - runs[i - 1], 950ms);
    EXPECT_LT(runs[i] - runs[i - 1], 1900ms);
  }
  const size_t after_stop = runs.size();
  mu.unlock();
  std::this_thread::sleep_for(1200ms);
  mu.lock();
  EXPECT_EQ(runs.size(), after_stop);
}

TEST(JobScheduler, RefusesAPeriodOfZeroAndThenHasNoJob) {
  std::atomic<int> runs{0};
  monitor::JobScheduler s;
  auto added = s.Every(0, [&] { ++runs; });
  ASSERT_FALSE(added);
  EXPECT_FALSE(added.error().text.empty());
  s.Start();
  EXPECT_FALSE(s.IsRunning());
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(runs, 0);
}

TEST(JobScheduler, SlowRunsOverlapAndStopWaitsForThem) {
  std::atomic<int> active{0}, most{0}, finished{0};
  monitor::JobScheduler s;
  ASSERT_TRUE(s.Every(1, [&] {
    int now = ++active;
    int seen = most.load();
    while (now > seen && !most.compare_exchange_weak(seen, now)) {}
    std::this_thread::sleep_for(2500ms);
    --active;
    ++finished;
  }));
  s.Start();
  ASSERT_TRUE(Eventually([&] { return most.load() >= 2; }, 5s));
  s.Stop();
  // Stop returned only after every run in progress had ended.
  EXPECT_EQ(active.load(), 0);
  EXPECT_GE(finished.load(), 2);
}

// The process-wide scheduler over a manager with one scripted collector.
class CollectionScheduler : public ::testing::Test {
 protected:
  void SetUp() override {
    AppContext.store(&ctx_);
    auto manager = monitor::NewCollectorManager(&logs_.monitor);
    ASSERT_TRUE(manager);
    manager_ = std::move(*manager);
    collector_ = std::make_shared<ScriptedCollector>("slow_collector", [this] {
      {
        std::lock_guard lock(mu_);
        starts_.push_back(std::chrono::steady_clock::now());
      }
      if (hold_) release_.Wait();
      return utils::Result<collector::MetricList>(OneMetric("x", 1));
    });
    manager_->AddCollectors({collector_});
  }
  void TearDown() override {
    // An interval of 0 leaves no job scheduler running.
    monitor::UpdateInterval(0);
    {
      std::lock_guard lock(monitor::gSchedulerMutex);
      monitor::RestartScheduler();
    }
    ctx_.Drain();
    AppContext.store(nullptr);
    monitor::gTaskManager.store(nullptr);
    monitor::UpdateInterval(1);
  }
  size_t Starts() {
    std::lock_guard lock(mu_);
    return starts_.size();
  }
  std::chrono::steady_clock::time_point Start(size_t i) {
    std::lock_guard lock(mu_);
    return starts_.at(i);
  }
  std::vector<std::string> Restarts() {
    std::vector<std::string> out;
    for (const auto& r : logs_.system.Records()) {
      if (r.msg == "Scheduler restarted") out.push_back(r.Get("interval"));
      if (r.msg == "Failed to start scheduled tasks") out.push_back("failed: " + r.Get("error"));
    }
    return out;
  }

  CaptureLoggers logs_;
  TestContext ctx_;
  std::unique_ptr<monitor::TaskManager> manager_;
  std::shared_ptr<ScriptedCollector> collector_;
  std::atomic<bool> hold_{false};
  Gate release_;
  std::mutex mu_;
  std::vector<std::chrono::steady_clock::time_point> starts_;
};

TEST_F(CollectionScheduler, StartCollectsAtOnceAndLogsTheInterval) {
  monitor::UpdateInterval(1);
  monitor::StartScheduledTasks(manager_.get());
  EXPECT_EQ(monitor::gTaskManager.load(), manager_.get());
  EXPECT_EQ(ctx_.Listeners("updateFrequency"), 1u);
  ASSERT_TRUE(Eventually([&] { return Starts() >= 2; }, 5s));
  EXPECT_EQ(Restarts(), std::vector<std::string>{"1"});
  EXPECT_GT(Start(1) - Start(0), 900ms);
  auto restarted = logs_.system.WithMessage("Scheduler restarted");
  EXPECT_EQ(restarted[0].level, logger::Level::kInfo);
  EXPECT_EQ(restarted[0].Find("interval")->kind, logger::Field::Kind::kUint32);
}

TEST_F(CollectionScheduler, ASaveDuringARunWaitsForItThenRestartsAtOnce) {
  hold_ = true;
  monitor::UpdateInterval(1);
  monitor::StartScheduledTasks(manager_.get());
  ASSERT_TRUE(Eventually([&] { return Starts() == 1; }));

  ctx_.Emit("updateFrequency", {codec::Value(uint32_t{5})});
  ASSERT_TRUE(Eventually([&] { return monitor::gInterval.load() == 5; }));
  // The restart holds on until the run in progress ends.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(Restarts(), std::vector<std::string>{"1"});
  hold_ = false;
  const auto released = std::chrono::steady_clock::now();
  release_.Open();

  ASSERT_TRUE(logs_.system.WaitFor("Scheduler restarted", 2));
  EXPECT_EQ(Restarts(), (std::vector<std::string>{"1", "5"}));
  // A run at once after the restart, and none for the old 1-second cadence.
  ASSERT_TRUE(Eventually([&] { return Starts() == 2; }, 2s));
  EXPECT_LT(Start(1) - released, 900ms);
  std::this_thread::sleep_for(2s);
  EXPECT_EQ(Starts(), 2u);
}

TEST_F(CollectionScheduler, EverySaveRestartsEvenWithTheSameInterval) {
  monitor::UpdateInterval(3);
  monitor::StartScheduledTasks(manager_.get());
  ASSERT_TRUE(Eventually([&] { return Starts() == 1; }));
  for (size_t save = 1; save <= 2; ++save) {
    ctx_.Emit("updateFrequency", {codec::Value(uint32_t{3})});
    ASSERT_TRUE(Eventually([&] { return Starts() == save + 1; }, 2s)) << "save " << save;
  }
  ctx_.Drain();
  EXPECT_EQ(Restarts(), (std::vector<std::string>{"3", "3", "3"}));
}

TEST_F(CollectionScheduler, IntervalZeroStopsCollectionUntilAPositiveSave) {
  monitor::UpdateInterval(0);
  monitor::StartScheduledTasks(manager_.get());
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(Starts(), 0u);
  auto failed = logs_.system.WithMessage("Failed to start scheduled tasks");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].level, logger::Level::kError);
  EXPECT_FALSE(failed[0].Get("error").empty());
  EXPECT_EQ(logs_.system.Count("Scheduler restarted"), 0u);

  ctx_.Emit("updateFrequency", {codec::Value(uint32_t{2})});
  ASSERT_TRUE(Eventually([&] { return Starts() == 1; }, 2s));
  ctx_.Drain();
  EXPECT_EQ(Restarts().back(), "2");

  // Back to 0: the running scheduler stops and no run follows.
  ctx_.Emit("updateFrequency", {codec::Value(uint32_t{0})});
  ctx_.Drain();
  const size_t starts = Starts();
  std::this_thread::sleep_for(2500ms);
  EXPECT_EQ(Starts(), starts);
}

TEST_F(CollectionScheduler, AnEventWithoutAnIntervalChangesNothing) {
  monitor::UpdateInterval(4);
  monitor::StartScheduledTasks(manager_.get());
  ASSERT_TRUE(Eventually([&] { return Starts() == 1; }));
  for (const shell::Items& items :
       {shell::Items{}, shell::Items{codec::Value("5")}, shell::Items{codec::Value(-1)},
        shell::Items{codec::Value(1.5)}}) {
    monitor::onUpdateFrequency(items);
  }
  EXPECT_EQ(monitor::gInterval.load(), 4u);
  EXPECT_EQ(logs_.system.Count("Scheduler restarted"), 1u);
  EXPECT_EQ(logs_.system.Count("Ignoring updateFrequency without an interval"), 4u);
  // A number from the page arrives as a double and is taken.
  monitor::onUpdateFrequency({codec::Value(7.0)});
  EXPECT_EQ(monitor::gInterval.load(), 7u);
  EXPECT_EQ(Restarts().back(), "7");
}

}  // namespace
