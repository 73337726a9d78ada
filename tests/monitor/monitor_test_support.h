// Fixtures of the running-system tests: scripted collectors, a gate, and a
// stderr capture. The capturing loggers, the test window context, polling and
// the counting notifier come from tests/support.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "collector/collector.h"
#include "metrics/metric.h"
#include "support/capture_logger.h"
#include "support/counting_notifier.h"
#include "support/eventually.h"
#include "support/file_util.h"
#include "support/test_context.h"

namespace monitor_test {

using namespace std::chrono_literals;

// A gate that threads wait at until it opens.
class Gate {
 public:
  void Open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }
  void Wait() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return open_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

// A collector whose Collect runs `body`; counts its calls.
class ScriptedCollector final : public collector::Collector {
 public:
  using Body = std::function<utils::Result<collector::MetricList>()>;
  ScriptedCollector(std::string name, Body body) : name_(std::move(name)), body_(std::move(body)) {}
  utils::Result<collector::MetricList> Collect() override {
    {
      std::lock_guard lock(mu_);
      ++calls_;
      active_++;
      max_active_ = std::max(max_active_, active_);
    }
    struct Leave {
      ScriptedCollector* c;
      ~Leave() {
        std::lock_guard lock(c->mu_);
        c->active_--;
      }
    } leave{this};
    return body_();
  }
  std::string Name() const override { return name_; }
  int Calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }
  int MaxActive() const {
    std::lock_guard lock(mu_);
    return max_active_;
  }

 private:
  std::string name_;
  Body body_;
  mutable std::mutex mu_;
  int calls_ = 0;
  int active_ = 0;
  int max_active_ = 0;
};

// One metric list holding `name` = `value`.
inline collector::MetricList OneMetric(const std::string& name, codec::Value value) {
  return std::vector<metrics::Metric>{metrics::NewMetricValue(name, std::move(value), nullptr)};
}

// Sends fd 2 to a file while it lives; Text() reads what was written.
class StderrCapture {
 public:
  StderrCapture() {
    path_ = (std::filesystem::temp_directory_path() /
             ("corvanta-stderr-" + std::to_string(::getpid()) + "-" + std::to_string(++Counter())))
                .string();
    std::fflush(stderr);
    saved_ = ::dup(2);
    int fd = ::open(path_.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
    ::dup2(fd, 2);
    ::close(fd);
  }
  ~StderrCapture() {
    std::fflush(stderr);
    ::dup2(saved_, 2);
    ::close(saved_);
    std::filesystem::remove(path_);
  }
  std::string Text() const { return test_support::ReadText(path_); }

 private:
  static int& Counter() {
    static int n = 0;
    return n;
  }
  std::string path_;
  int saved_ = -1;
};

}  // namespace monitor_test
