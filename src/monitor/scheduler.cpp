/*
 * Runs the metric collection job on a fixed period and restarts it when the page changes the
 * interval. A JobScheduler's timer thread waits on the wall clock until each due time and starts
 * the job on a detached thread. It then plans the next due time with NextDue. Stop joins the timer
 * and waits until active_runs reaches zero. RestartScheduler replaces the global scheduler with
 * one built from gInterval; both of its callers hold gSchedulerMutex while calling it.
 */
#include "monitor/scheduler.h"

#include <cmath>
#include <limits>
#include <system_error>

#include "logger/logger.h"

namespace monitor {

std::atomic<uint32_t> gInterval{1};
std::mutex gSchedulerMutex;
std::unique_ptr<JobScheduler> gScheduler;
std::atomic<TaskManager*> gTaskManager{nullptr};

// Shared with the run threads, which are detached and may still be
// returning after Stop has seen them end.
struct JobScheduler::State {
  std::mutex mu;
  std::condition_variable changed;
  std::function<void()> job;
  std::chrono::seconds period{0};
  bool running = false;
  bool stopping = false;
  size_t active_runs = 0;
};

// The second run is due one period after start, the third one period after the second actually
// started, and later ones one period after the previous due time. A due time already past moves
// one more period, and moves to now if still past. With period 5 s and start 0, the second is due
// at 5; if it starts at 5.2, the third is due at 10.2 and the fourth at 15.2. The fifth, 20.2,
// becomes 25.2 if computed at 21, or 31 if computed at 31.
WallClock::time_point NextDue(int index, WallClock::time_point start,
                              WallClock::time_point prev_due,
                              WallClock::time_point prev_started, std::chrono::seconds period,
                              WallClock::time_point now) {
  if (index <= 1) return start;
  WallClock::time_point due = index == 2   ? start + period
                              : index == 3 ? prev_started + period
                                           : prev_due + period;
  if (due < now) {
    due += period;
    if (due < now) due = now;
  }
  return due;
}

JobScheduler::JobScheduler() : state_(std::make_shared<State>()) {}

JobScheduler::~JobScheduler() { Stop(); }

utils::Status JobScheduler::Every(uint32_t seconds, std::function<void()> job) {
  std::lock_guard lock(state_->mu);
  // Clearing the job makes a later Start do nothing.
  if (seconds == 0) {
    state_->job = nullptr;
    return utils::Unexpected("duration must be greater than 0 seconds, got 0");
  }
  state_->period = std::chrono::seconds(seconds);
  state_->job = std::move(job);
  return utils::Ok();
}

void JobScheduler::Start() {
  std::lock_guard lock(state_->mu);
  if (state_->running || !state_->job) return;
  state_->running = true;
  state_->stopping = false;
  timer_ = std::thread([this] { timerLoop(); });
}

bool JobScheduler::IsRunning() const {
  std::lock_guard lock(state_->mu);
  return state_->running;
}

void JobScheduler::Stop() {
  std::unique_lock lock(state_->mu);
  if (!state_->running) return;
  state_->stopping = true;
  state_->changed.notify_all();
  lock.unlock();
  if (timer_.joinable()) timer_.join();
  lock.lock();
  // Detached runs lower active_runs under the same mutex and notify, so this returns once the last
  // run has finished.
  state_->changed.wait(lock, [&] { return state_->active_runs == 0; });
  state_->running = false;
}

void JobScheduler::timerLoop() {
  State& st = *state_;
  std::unique_lock lock(st.mu);
  const auto start = WallClock::now();
  WallClock::time_point due = start;
  for (int index = 1;; ++index) {
    // By the wall clock: a timed wait on the system clock follows it, and
    // the loop makes sure nothing starts early after a spurious wake-up.
    while (!st.stopping && WallClock::now() < due) st.changed.wait_until(lock, due);
    if (st.stopping) return;

    const auto started = WallClock::now();
    ++st.active_runs;
    try {
      // The run holds its own shared_ptr to State, so it can finish after the scheduler is
      // destroyed.
      std::thread([state = state_] {
        try {
          state->job();
        } catch (...) {
          ReportPanic("scheduled run");
        }
        std::lock_guard done(state->mu);
        --state->active_runs;
        state->changed.notify_all();
      }).detach();
    } catch (const std::system_error&) {
      --st.active_runs;  // no thread for this run; the next is planned as usual
    }
    due = NextDue(index + 1, start, due, started, st.period, WallClock::now());
  }
}

void UpdateInterval(uint32_t interval) { gInterval.store(interval); }

void collectJob() {
  if (TaskManager* manager = gTaskManager.load()) manager->CollectAll();
}

void RestartScheduler() {
  // Stop waits for runs in flight, so collectJob from the old scheduler has finished before the
  // new one starts.
  if (gScheduler && gScheduler->IsRunning()) gScheduler->Stop();

  auto scheduler = std::make_unique<JobScheduler>();
  const uint32_t n = gInterval.load();
  if (auto added = scheduler->Every(n, collectJob); !added) {
    logger::SystemLogger->Error("Failed to start scheduled tasks", {logger::Err(added.error())});
    return;
  }
  scheduler->Start();
  gScheduler = std::move(scheduler);
  logger::SystemLogger->Info("Scheduler restarted", {logger::Uint32("interval", n)});
}

void StartScheduledTasks(TaskManager* manager) {
  std::lock_guard lock(gSchedulerMutex);
  gTaskManager.store(manager);
  shell::EventsOn(AppContext.load(), "updateFrequency", onUpdateFrequency);
  RestartScheduler();
}

namespace {

// The interval an "updateFrequency" item carries: the settings save sends an
// unsigned number; a page-emitted one arrives as a double.
bool IntervalOf(const codec::Value& item, uint32_t& out) {
  constexpr auto kMax = std::numeric_limits<uint32_t>::max();
  switch (item.kind()) {
    case codec::Value::Kind::kUint:
      if (item.AsUint() > kMax) return false;
      out = static_cast<uint32_t>(item.AsUint());
      return true;
    case codec::Value::Kind::kInt:
      if (item.AsInt() < 0 || static_cast<uint64_t>(item.AsInt()) > kMax) return false;
      out = static_cast<uint32_t>(item.AsInt());
      return true;
    case codec::Value::Kind::kDouble:
    case codec::Value::Kind::kFloat32: {
      double d = item.ToDouble();
      // NaN fails both comparisons and is rejected; 5.0 gives 5, while 5.5 and -1 are rejected.
      if (!(d >= 0 && d <= kMax) || std::trunc(d) != d) return false;
      out = static_cast<uint32_t>(d);
      return true;
    }
    default:
      return false;
  }
}

}  // namespace

void onUpdateFrequency(const shell::Items& items) {
  uint32_t interval = 0;
  // Only the first item is read; any further items are ignored.
  if (items.empty() || !IntervalOf(items.front(), interval)) {
    logger::SystemLogger->Error("Ignoring updateFrequency without an interval",
                                {logger::Uint32("items", static_cast<uint32_t>(items.size()))});
    return;
  }
  // Stored before the restart, which reads gInterval to build the new scheduler.
  UpdateInterval(interval);
  std::lock_guard lock(gSchedulerMutex);
  RestartScheduler();
}

}  // namespace monitor
