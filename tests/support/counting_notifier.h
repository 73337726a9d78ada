// A notification channel for tests: counts its calls and remembers what
// they carried; can fail, or hold each call until released.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "alert/alert.h"

namespace test_support {

// Each Notify records the alert's rule ID, or "<nil>" when the alert has no rule, together with
// the metric's value. It then fails with the error text given at construction. An empty text makes
// every call succeed.
class CountingNotifier final : public alert::Notifier {
 public:
  explicit CountingNotifier(std::string type, std::string error = "") : type_(std::move(type)), error_(std::move(error)) {}

  utils::Status Notify(const std::shared_ptr<alert::Alert>& alert, metrics::Metric metric) override {
    std::unique_lock lock(mu_);
    // While Hold(true) is in effect, callers wait here with the lock released, so a test can keep
    // a sender busy until Hold(false) wakes them.
    cv_.wait(lock, [&] { return !hold_; });
    rules_.push_back(alert->Rule ? alert->Rule->ID : "<nil>");
    values_.push_back(metric.Value);
    // Wakes WaitCalls, which shares this condition variable with the hold wait.
    cv_.notify_all();
    if (!error_.empty()) return utils::Unexpected(error_);
    return utils::Ok();
  }
  std::string Type() const override { return type_; }

  size_t Calls() const {
    std::lock_guard lock(mu_);
    return rules_.size();
  }
  // Waits until `n` calls have completed.
  bool WaitCalls(size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mu_);
    // Returns false if fewer than n calls were recorded within limit.
    return cv_.wait_for(lock, limit, [&] { return rules_.size() >= n; });
  }
  std::vector<std::string> Rules() const {
    std::lock_guard lock(mu_);
    return rules_;
  }
  void Hold(bool hold) {
    std::lock_guard lock(mu_);
    hold_ = hold;
    cv_.notify_all();
  }

 private:
  std::string type_;
  std::string error_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool hold_ = false;
  std::vector<std::string> rules_;
  std::vector<codec::Value> values_;
};

}  // namespace test_support
