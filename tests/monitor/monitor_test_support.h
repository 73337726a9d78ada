// Fixtures of the running-system tests: a logger that keeps its records, a
// window context whose back-end listeners run on threads of their own as the
// shell's do, scripted collectors, and a stderr capture.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "codec/json_writer.h"
#include "alert/alert.h"
#include "collector/collector.h"
#include "logger/logger.h"
#include "metrics/metric.h"
#include "platform/shell/events.h"

namespace monitor_test {

using namespace std::chrono_literals;

// Polls `done` until it holds or `limit` passes.
inline bool Eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// A field's value as its JSON text, for comparisons.
inline std::string FieldJSON(const logger::Field& f) {
  switch (f.kind) {
    case logger::Field::Kind::kString:
    case logger::Field::Kind::kError:
      return f.text;
    case logger::Field::Kind::kUint32:
      return std::to_string(f.number);
    case logger::Field::Kind::kAny: {
      auto json = codec::Marshal(f.value);
      return json ? *json : "<" + json.error().text + ">";
    }
    case logger::Field::Kind::kStrings: {
      auto json = codec::Marshal(codec::Value::Strings(f.strings));
      return json ? *json : "";
    }
    default:
      return "";
  }
}

class CaptureLogger final : public logger::Logger {
 public:
  struct Record {
    logger::Level level;
    std::string msg;
    std::vector<logger::Field> fields;
    const logger::Field* Find(const std::string& key) const {
      for (const auto& f : fields)
        if (f.key == key) return &f;
      return nullptr;
    }
    std::string Get(const std::string& key) const {
      const logger::Field* f = Find(key);
      return f ? FieldJSON(*f) : "<absent>";
    }
  };
  void Write(logger::Level level, std::string_view msg, std::initializer_list<logger::Field> fields,
             const logger::SourceLocation&) override {
    std::lock_guard lock(mu_);
    records_.push_back({level, std::string(msg), fields});
  }
  std::vector<Record> Records() const {
    std::lock_guard lock(mu_);
    return records_;
  }
  std::vector<Record> WithMessage(const std::string& msg) const {
    std::vector<Record> out;
    for (auto& r : Records())
      if (r.msg == msg) out.push_back(r);
    return out;
  }
  size_t Count(const std::string& msg) const { return WithMessage(msg).size(); }
  bool WaitFor(const std::string& msg, size_t n, std::chrono::milliseconds limit = 10s) const {
    return Eventually([&] { return Count(msg) >= n; }, limit);
  }
  void Clear() {
    std::lock_guard lock(mu_);
    records_.clear();
  }

 private:
  mutable std::mutex mu_;
  std::vector<Record> records_;
};

// Installs capturing loggers as the two process-wide ones while it lives.
class CaptureLoggers {
 public:
  CaptureLoggers() : saved_system_(logger::SystemLogger), saved_monitor_(logger::MonitorLogger) {
    logger::SystemLogger = &system;
    logger::MonitorLogger = &monitor;
  }
  ~CaptureLoggers() {
    logger::SystemLogger = saved_system_;
    logger::MonitorLogger = saved_monitor_;
  }
  CaptureLogger system;
  CaptureLogger monitor;

 private:
  logger::Logger* saved_system_;
  logger::Logger* saved_monitor_;
};

// Records every emission; back-end listeners each run on a thread of their
// own with the items, like the shell's; Drain waits for them.
class TestContext final : public shell::Context {
 public:
  struct Emitted {
    std::string name;
    shell::Items items;
  };
  ~TestContext() override { Drain(); }

  void Emit(const std::string& name, const shell::Items& items) override {
    std::vector<shell::Listener> listeners;
    {
      std::lock_guard lock(mu_);
      emitted_.push_back({name, items});
      auto it = listeners_.find(name);
      if (it != listeners_.end()) listeners = it->second;
    }
    for (auto& listener : listeners) {
      std::thread t([listener, items] { listener(items); });
      std::lock_guard lock(mu_);
      threads_.push_back(std::move(t));
    }
  }
  std::function<void()> On(const std::string& name, shell::Listener listener) override {
    std::lock_guard lock(mu_);
    listeners_[name].push_back(std::move(listener));
    return [] {};
  }
  void Off(const std::string& name) override {
    std::lock_guard lock(mu_);
    listeners_.erase(name);
  }
  void Drain() {
    for (;;) {
      std::vector<std::thread> threads;
      {
        std::lock_guard lock(mu_);
        threads.swap(threads_);
      }
      if (threads.empty()) return;
      for (auto& t : threads) t.join();
    }
  }
  std::vector<Emitted> Events(const std::string& name) const {
    std::lock_guard lock(mu_);
    std::vector<Emitted> out;
    for (const auto& e : emitted_)
      if (e.name == name) out.push_back(e);
    return out;
  }
  size_t Listeners(const std::string& name) const {
    std::lock_guard lock(mu_);
    auto it = listeners_.find(name);
    return it == listeners_.end() ? 0 : it->second.size();
  }

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::vector<shell::Listener>> listeners_;
  std::vector<Emitted> emitted_;
  std::vector<std::thread> threads_;
};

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

// A notification channel that remembers the rules it was called for.
class CountingNotifier final : public alert::Notifier {
 public:
  explicit CountingNotifier(std::string type) : type_(std::move(type)) {}
  utils::Status Notify(const std::shared_ptr<alert::Alert>& alert, metrics::Metric) override {
    std::lock_guard lock(mu_);
    rules_.push_back(alert->Rule ? alert->Rule->ID : "<nil>");
    return utils::Ok();
  }
  std::string Type() const override { return type_; }
  std::vector<std::string> Rules() const {
    std::lock_guard lock(mu_);
    return rules_;
  }
  bool WaitCalls(size_t n, std::chrono::milliseconds limit = 10s) const {
    return Eventually([&] { return Rules().size() >= n; }, limit);
  }

 private:
  std::string type_;
  mutable std::mutex mu_;
  std::vector<std::string> rules_;
};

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
  std::string Text() const {
    std::ifstream in(path_, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

 private:
  static int& Counter() {
    static int n = 0;
    return n;
  }
  std::string path_;
  int saved_ = -1;
};

}  // namespace monitor_test
