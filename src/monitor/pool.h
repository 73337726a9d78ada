// The worker pool that runs the collection tasks.
//
// Guarantees:
//  - no worker exists before the first submission; a task goes to the idle
//    worker that became idle last, else to a new worker;
//  - Submit waits only while `capacity` workers are busy, for as long as it
//    takes, and never fails while the pool is open except when the system
//    cannot start a thread;
//  - a worker runs one task at a time; one idle for longer than `max_idle`
//    is retired by a sweep that runs every `sweep_every`;
//  - a task that throws ends its worker: one entry goes to stderr (see
//    PanicEntry) and the pool goes on with its other workers.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "utils/result.h"

namespace monitor {

struct PoolOptions {
  int32_t capacity = 2147483647;
  std::chrono::milliseconds max_idle{1000};
  std::chrono::milliseconds sweep_every{1000};
};

class WorkerPool {
 public:
  // Fails when the capacity is not above 0.
  static utils::Result<std::unique_ptr<WorkerPool>> New(PoolOptions options = {});

  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;
  // Closes the pool and waits for every worker; tasks still running are
  // waited for too. The program's pool is never destroyed.
  ~WorkerPool();

  utils::Status Submit(std::function<void()> task);

  // Workers alive (busy or idle) and idle ones, for tests and benchmarks.
  size_t Workers() const;
  size_t Idle() const;

 private:
  struct Worker;

  explicit WorkerPool(PoolOptions options);
  void workerLoop(const std::shared_ptr<Worker>& w);
  void sweepLoop();

  const PoolOptions options_;

  mutable std::mutex mu_;  // everything below
  std::condition_variable capacity_free_;
  std::condition_variable sweep_cv_;
  bool closed_ = false;
  size_t running_ = 0;                          // workers alive
  std::vector<std::shared_ptr<Worker>> idle_;   // the most recently idle last
  std::vector<std::thread> finished_;           // ended workers not yet joined
  std::thread sweeper_;
};

// The stderr entry of a task that threw, line feed included, in local time:
// "2025/03/04 09:05:07.123456 [monitor pool] worker exits from panic: <what>\n<stack>\n"
// (`who` is "worker" there).
std::string PanicEntry(std::time_t seconds, long micros, std::string_view who,
                       std::string_view what, std::string_view stack);

// Writes PanicEntry for now and the exception being handled to stderr in
// one write. Call only inside a catch block.
void ReportPanic(std::string_view who);

}  // namespace monitor
