// The collection scheduler: a job scheduler that runs the collection job at
// once and then every interval seconds, restarted with the current interval
// whenever the general settings are saved ("updateFrequency").
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "monitor/task_manager.h"
#include "platform/shell/events.h"
#include "utils/result.h"

namespace monitor {

using WallClock = std::chrono::system_clock;

// Runs one job every n seconds by the wall clock (UTC; with whole seconds
// the zone makes no difference). Timing:
//  - the first run starts at once when the scheduler starts; the second is
//    due n s after the start, the third n s after the second actually
//    started, every later one n s after the due time of the one before;
//  - a run never starts before its due time; each runs on a thread of its
//    own, so a slow run overlaps the next;
//  - a due time already past when it is planned is skipped for the one
//    after; if that one has passed too, the run starts at once.
class JobScheduler {
 public:
  JobScheduler();
  JobScheduler(const JobScheduler&) = delete;
  JobScheduler& operator=(const JobScheduler&) = delete;
  ~JobScheduler();  // stops, as Stop does

  // Sets the job. Fails when `seconds` is 0; the scheduler then has no job.
  utils::Status Every(uint32_t seconds, std::function<void()> job);
  // Starts the timer without blocking; nothing happens without a job.
  void Start();
  bool IsRunning() const;
  // No run starts after this; returns once every run in progress has ended.
  void Stop();

 private:
  struct State;
  void timerLoop();

  std::shared_ptr<State> state_;
  std::thread timer_;
};

// The due time of run number `index` (1 is the first), planned at `now`;
// `prev_due` and `prev_started` belong to run index-1.
WallClock::time_point NextDue(int index, WallClock::time_point start,
                              WallClock::time_point prev_due,
                              WallClock::time_point prev_started, std::chrono::seconds period,
                              WallClock::time_point now);

// The collection interval in seconds.
extern std::atomic<uint32_t> gInterval;
// Held while the current job scheduler is replaced.
extern std::mutex gSchedulerMutex;
// The job scheduler of the last successful restart (guarded by
// gSchedulerMutex); none before the first.
extern std::unique_ptr<JobScheduler> gScheduler;
// The manager whose CollectAll the job runs; set once.
extern std::atomic<TaskManager*> gTaskManager;

void UpdateInterval(uint32_t interval);

// Start-up: keeps `manager`, subscribes to "updateFrequency" with
// AppContext and restarts, all under the scheduler lock.
void StartScheduledTasks(TaskManager* manager);

// Stops the current job scheduler (waiting for its runs) and starts a new
// one with gInterval. Callers hold gSchedulerMutex. With an interval of 0
// it logs "Failed to start scheduled tasks" and leaves none running.
void RestartScheduler();

// The "updateFrequency" listener: one item, the new interval.
void onUpdateFrequency(const shell::Items& items);

// The scheduled job.
void collectJob();

}  // namespace monitor
