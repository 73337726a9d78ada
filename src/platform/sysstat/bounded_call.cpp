#include "platform/sysstat/bounded_call.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace sysstat {

struct BoundedCaller::Shared {
  struct Job {
    std::function<void()> fn;
    bool done = false;
  };

  std::mutex mu;
  std::condition_variable work_cv;  // a job was queued
  std::condition_variable done_cv;  // a job finished
  std::deque<std::shared_ptr<Job>> queue;
  size_t helpers = 0, idle = 0, max_helpers = 0;

  // Helpers hold the shared state, so they may outlive the caller object.
  static void Helper(std::shared_ptr<Shared> self) {
    std::unique_lock lock(self->mu);
    for (;;) {
      ++self->idle;
      self->work_cv.wait(lock, [&] { return !self->queue.empty(); });
      --self->idle;
      auto job = std::move(self->queue.front());
      self->queue.pop_front();
      lock.unlock();
      try {
        job->fn();
      } catch (...) {
        // The caller only learns whether the call returned; a throwing
        // function must not take the helper down with it.
      }
      lock.lock();
      job->done = true;
      self->done_cv.notify_all();
    }
  }
};

BoundedCaller::BoundedCaller(size_t max_helpers) : shared_(std::make_shared<Shared>()) {
  shared_->max_helpers = max_helpers;
}

utils::Status BoundedCaller::Run(std::chrono::milliseconds limit, std::function<void()> fn) {
  auto& s = *shared_;
  std::unique_lock lock(s.mu);
  if (s.idle <= s.queue.size()) {
    if (s.helpers >= s.max_helpers) return utils::Unexpected("too many calls still running");
    std::thread(Shared::Helper, shared_).detach();
    ++s.helpers;
  }
  auto job = std::make_shared<Shared::Job>();
  job->fn = std::move(fn);
  s.queue.push_back(job);
  s.work_cv.notify_one();
  if (!s.done_cv.wait_for(lock, limit, [&] { return job->done; }))
    return utils::Unexpected("timed out");
  return utils::Ok();
}

}  // namespace sysstat
