// A logger that keeps its records for the test to inspect, and a scope that
// puts two of them in place of the process-wide loggers.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <initializer_list>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "codec/json_writer.h"
#include "logger/logger.h"

namespace test_support {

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

// Keeps every record. Fatal records do not end the process here (the
// logger's Fatal does that after Write); with kEchoFatal they also go to
// stderr as "<msg> <key>=<text>...", so a death test can match them.
class CaptureLogger final : public logger::Logger {
 public:
  enum class Fatal { kKeep, kEchoFatal };
  explicit CaptureLogger(Fatal fatal = Fatal::kKeep) : echo_fatal_(fatal == Fatal::kEchoFatal) {}

  struct Record {
    logger::Level level;
    std::string msg;
    std::vector<logger::Field> fields;
    const logger::Field* Find(const std::string& key) const {
      for (const auto& f : fields)
        if (f.key == key) return &f;
      return nullptr;
    }
    // The field's value as JSON text, or "<absent>".
    std::string Get(const std::string& key) const {
      const logger::Field* f = Find(key);
      return f ? FieldJSON(*f) : "<absent>";
    }
  };

  void Write(logger::Level level, std::string_view msg, std::initializer_list<logger::Field> fields,
             const logger::SourceLocation&) override {
    std::lock_guard lock(mu_);
    records_.push_back({level, std::string(msg), fields});
    if (echo_fatal_ && level == logger::Level::kFatal) {
      std::string line(msg);
      for (const auto& f : fields) line += " " + f.key + "=" + f.text;
      std::fprintf(stderr, "%s\n", line.c_str());
    }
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
  bool WaitFor(const std::string& msg, size_t n,
               std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] {
      size_t c = 0;
      for (const auto& r : records_) c += r.msg == msg;
      return c >= n;
    });
  }
  void Clear() {
    std::lock_guard lock(mu_);
    records_.clear();
  }

 private:
  const bool echo_fatal_;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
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
  CaptureLoggers(const CaptureLoggers&) = delete;
  CaptureLoggers& operator=(const CaptureLoggers&) = delete;

  CaptureLogger system;
  CaptureLogger monitor;

 private:
  logger::Logger* saved_system_;
  logger::Logger* saved_monitor_;
};

}  // namespace test_support
