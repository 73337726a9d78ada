/*
 * Runs submitted tasks on a bounded set of threads that shrinks when idle. Submit hands a task to
 * the most recently idle Worker, or starts a new thread while fewer than capacity are alive. Each
 * worker parks itself in idle_ after every task. The sweeper thread retires workers idle past
 * max_idle and joins ended threads. All shared state is under mu_.
 */
#include "monitor/pool.h"

#include <cxxabi.h>
#include <sys/time.h>
#include <unistd.h>

#include <exception>
#include <system_error>
#include <typeinfo>

#include "logger/stacktrace.h"

namespace monitor {

namespace {

using Clock = std::chrono::steady_clock;

// The thrown value as the stderr entry names it.
std::string CurrentExceptionText() {
  try {
    // Rethrows the exception being handled, so called outside a catch block this would call
    // std::terminate.
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (const char* text) {
    return text ? text : "<nil>";
  } catch (const std::string& text) {
    return text;
  } catch (...) {
    const std::type_info* type = abi::__cxa_current_exception_type();
    if (type == nullptr) return "unknown exception";
    int status = 0;
    char* name = abi::__cxa_demangle(type->name(), nullptr, nullptr, &status);
    // A status of 0 means demangling succeeded; otherwise the raw mangled name is used. The buffer
    // comes from malloc, hence free, which also accepts null.
    std::string text = "exception of type " + std::string(status == 0 && name ? name : type->name());
    std::free(name);
    return text;
  }
}

void WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    // Stops at the first failed or zero-byte write; after a short write the loop writes the rest.
    if (n <= 0) return;
    text.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

std::string PanicEntry(std::time_t seconds, long micros, std::string_view who,
                       std::string_view what, std::string_view stack) {
  std::tm local{};
  localtime_r(&seconds, &local);
  char stamp[40];
  size_t n = std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", &local);
  // strftime fills the first 19 characters, then micros is padded to six digits: 5000 gives
  // ".005000".
  std::snprintf(stamp + n, sizeof stamp - n, ".%06ld", micros);
  std::string entry = stamp;
  entry += " [monitor pool] ";
  entry += who;
  entry += " exits from panic: ";
  entry += what;
  entry += '\n';
  entry += stack;
  entry += '\n';
  return entry;
}

void ReportPanic(std::string_view who) {
  std::string what = CurrentExceptionText();
  timeval now{};
  gettimeofday(&now, nullptr);
  WriteAll(STDERR_FILENO, PanicEntry(now.tv_sec, now.tv_usec, who, what, logger::internal::Stacktrace()));
}

struct WorkerPool::Worker {
  std::condition_variable wake;
  std::function<void()> task;  // the pool's lock guards the fields
  bool exit = false;
  Clock::time_point idle_since;
  std::thread thread;
};

utils::Result<std::unique_ptr<WorkerPool>> WorkerPool::New(PoolOptions options) {
  if (options.capacity <= 0)
    return utils::Unexpected("worker pool: capacity must be above 0, got " +
                             std::to_string(options.capacity));
  return std::unique_ptr<WorkerPool>(new WorkerPool(options));
}

WorkerPool::WorkerPool(PoolOptions options) : options_(options) {}

WorkerPool::~WorkerPool() {
  std::unique_lock lock(mu_);
  closed_ = true;
  // Only idle workers can be told to exit here; busy ones see closed_ after their task and end on
  // their own.
  for (auto& w : idle_) {
    w->exit = true;
    w->wake.notify_one();
  }
  idle_.clear();
  sweep_cv_.notify_all();
  capacity_free_.notify_all();
  std::thread sweeper = std::move(sweeper_);
  lock.unlock();
  if (sweeper.joinable()) sweeper.join();

  lock.lock();
  // Each worker lowers running_ and hands its thread to finished_ under the lock before notifying,
  // so finished_ is complete once this holds.
  capacity_free_.wait(lock, [&] { return running_ == 0; });
  std::vector<std::thread> done = std::move(finished_);
  lock.unlock();
  for (auto& t : done) t.join();
}

utils::Status WorkerPool::Submit(std::function<void()> task) {
  std::unique_lock lock(mu_);
  capacity_free_.wait(lock, [&] {
    // Proceeds to fail once closed, to reuse an idle worker, or to start one while fewer than
    // capacity workers are alive, idle ones included.
    return closed_ || !idle_.empty() || running_ < static_cast<size_t>(options_.capacity);
  });
  if (closed_) return utils::Unexpected("worker pool: the pool has been closed");

  if (!idle_.empty()) {
    std::shared_ptr<Worker> w = std::move(idle_.back());
    idle_.pop_back();
    w->task = std::move(task);
    w->wake.notify_one();
    return utils::Ok();
  }

  try {
    if (!sweeper_.joinable()) sweeper_ = std::thread([this] { sweepLoop(); });
    auto w = std::make_shared<Worker>();
    w->task = std::move(task);
    // The new thread waits for the lock held here, so its handle is in
    // place before it can look at it.
    w->thread = std::thread([this, w] { workerLoop(w); });
    ++running_;
  } catch (const std::system_error& e) {
    return utils::Unexpected(std::string("worker pool: cannot start a worker: ") + e.what());
  }
  return utils::Ok();
}

void WorkerPool::workerLoop(const std::shared_ptr<Worker>& self) {
  // A copy: the lambda that holds `self` lives as long as this thread.
  std::shared_ptr<Worker> w = self;
  std::unique_lock lock(mu_);
  for (;;) {
    w->wake.wait(lock, [&] { return w->task != nullptr || w->exit; });
    // A null task here means the wake came from exit, which the destructor or a sweep set.
    if (w->task == nullptr) break;
    std::function<void()> task = std::move(w->task);
    w->task = nullptr;
    lock.unlock();

    bool survived = true;
    try {
      task();
    } catch (...) {
      survived = false;
      ReportPanic("worker");
    }
    task = nullptr;  // the task's captures go before the worker is reused

    lock.lock();
    // A worker whose task threw never returns to idle_: it ends, and a later Submit can start a
    // replacement.
    if (!survived || closed_) break;
    w->idle_since = Clock::now();
    // Pushed at the back, so idle_ stays ordered by idle_since, oldest first.
    idle_.push_back(w);
    capacity_free_.notify_one();
  }
  --running_;
  // A retired worker's handle is already with the sweep that joins it.
  if (w->thread.joinable()) finished_.push_back(std::move(w->thread));
  capacity_free_.notify_all();
}

void WorkerPool::sweepLoop() {
  std::unique_lock lock(mu_);
  while (!closed_) {
    sweep_cv_.wait_for(lock, options_.sweep_every, [&] { return closed_; });
    if (closed_) break;
    // Workers that ended on their own since the last sweep, and the ones
    // retired now: all are joined before the next sweep, so no ended worker
    // outlives a sweep unjoined.
    std::vector<std::thread> done = std::move(finished_);
    finished_.clear();
    const auto now = Clock::now();
    size_t expired = 0;
    // Because idle_ is oldest first, the scan stops at the first worker still within max_idle.
    // With max_idle at 1000 ms and workers idle for 1500, 1200 and 300 ms, the first two retire.
    while (expired < idle_.size() && now - idle_[expired]->idle_since > options_.max_idle) {
      Worker& w = *idle_[expired];
      w.exit = true;
      done.push_back(std::move(w.thread));
      w.wake.notify_one();
      ++expired;
    }
    idle_.erase(idle_.begin(), idle_.begin() + static_cast<std::ptrdiff_t>(expired));
    lock.unlock();
    for (auto& t : done) t.join();
    lock.lock();
  }
}

size_t WorkerPool::Workers() const {
  std::lock_guard lock(mu_);
  return running_;
}

size_t WorkerPool::Idle() const {
  std::lock_guard lock(mu_);
  return idle_.size();
}

}  // namespace monitor
