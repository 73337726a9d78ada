// Shared fixtures of the alerting tests: a temporary data folder set as the
// application folders, a logger that keeps its records, and a window
// context whose back-end listeners run on threads of their own, as the
// shell's do.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/app_dir.h"
#include "logger/logger.h"
#include "platform/shell/events.h"

namespace alert_test {

class TempDir {
 public:
  TempDir() {
    std::string templ = (std::filesystem::temp_directory_path() / "corvanta-alert-XXXXXX").string();
    path_ = mkdtemp(templ.data());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline void WriteText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

inline std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline mode_t ModeOf(const std::string& path) {
  struct stat st {};
  stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

// Keeps every record; fatal records do not end the process here.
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
  };
  void Write(logger::Level level, std::string_view msg, std::initializer_list<logger::Field> fields,
             const logger::SourceLocation&) override {
    std::lock_guard lock(mu_);
    records_.push_back({level, std::string(msg), fields});
    cv_.notify_all();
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
  // Waits until `msg` has been logged `n` times (records from other threads).
  bool WaitFor(const std::string& msg, size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] {
      size_t c = 0;
      for (const auto& r : records_) c += r.msg == msg;
      return c >= n;
    });
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Record> records_;
};

// Records every emission; back-end listeners run each on a thread of its
// own with the items, like the shell's, and Drain waits for them.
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
      std::thread t([listener, items, delay = delay_] {
        if (delay) delay();
        listener(items);
      });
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

  // Runs before each listener call, on the listener's thread.
  void SetListenerDelay(std::function<void()> delay) { delay_ = std::move(delay); }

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

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::vector<shell::Listener>> listeners_;
  std::vector<Emitted> emitted_;
  std::vector<std::thread> threads_;
  std::function<void()> delay_;
};

// A data folder of the test's own as app::AppDirs, a capturing application
// logger, and no window context; everything restored afterwards.
class Environment {
 public:
  Environment() {
    dirs_.AppName = "Corvanta";
    dirs_.DataDir = dir_.path();
    saved_dirs_ = app::AppDirs;
    app::AppDirs = &dirs_;
    saved_logger_ = logger::SystemLogger;
    logger::SystemLogger = &log_;
  }
  ~Environment() {
    AppContext.store(nullptr);
    logger::SystemLogger = saved_logger_;
    app::AppDirs = saved_dirs_;
  }
  TempDir& dir() { return dir_; }
  CaptureLogger& log() { return log_; }
  app::AppDir& dirs() { return dirs_; }

 private:
  TempDir dir_;
  app::AppDir dirs_;
  CaptureLogger log_;
  const app::AppDir* saved_dirs_ = nullptr;
  logger::Logger* saved_logger_ = nullptr;
};

}  // namespace alert_test
