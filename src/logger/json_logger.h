// The JSON-lines logger behind logger::SystemLogger and logger::MonitorLogger:
// level filter, per-second sampling, one encoded line per record written in
// one piece to every output under the logger's lock, and a report line on
// the failure outputs when an output refuses the line.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "codec/value.h"
#include "logger/logger.h"

namespace logger {

// A file descriptor the logger writes to. `name` stands in write error
// texts ("write <name>: <reason>").
struct Output {
  int fd = -1;
  std::string name;
  bool owned = false;  // closed when the logger goes away
};

Output StdoutOutput();
Output StderrOutput();

struct Options {
  Level min_level = Level::kInfo;
  std::string time_key = "ts";
  // false: "2006-01-02 15:04:05.999999"; true: "2006-01-02T15:04:05.999999-07:00".
  bool time_with_offset = false;
  bool caller = true;
  std::vector<Output> outputs;
  std::vector<Output> failure_outputs;
  // Per level and message, per window of one second: the first
  // `sample_first` records, then every `sample_thereafter`-th.
  unsigned sample_first = 100;
  unsigned sample_thereafter = 100;
  // The record time; the system clock when empty.
  std::function<codec::Time()> clock;
};

class JsonLogger : public Logger {
 public:
  explicit JsonLogger(Options options);
  ~JsonLogger() override;
  JsonLogger(const JsonLogger&) = delete;
  JsonLogger& operator=(const JsonLogger&) = delete;

  void Write(Level level, std::string_view msg, std::initializer_list<Field> fields,
             const SourceLocation& where) override;

 private:
  bool Sampled(Level level, std::string_view msg, codec::Time now);

  Options options_;
  std::mutex mu_;  // the outputs and the sampling counters
  struct Window {
    codec::Time reset_at;
    uint64_t count = 0;
  };
  // One table per level, keyed by message text.
  std::map<std::string, Window, std::less<>> windows_[4];
};

// The record time layouts, in the machine's local zone.
// "2025-03-04 09:05:07.1234" (microseconds, trailing zeros and a bare point dropped).
std::string FormatTimeApp(codec::Time t);
// "2025-03-04T09:05:07.5+08:00".
std::string FormatTimeWithOffset(codec::Time t);
// The long form of failure lines:
// "2025-03-04 09:05:07.123456789 +0800 CST m=+0.012345678".
std::string FormatTimeLong(codec::Time t, std::chrono::nanoseconds monotonic);

// "<folder>/<file>:<line>", or the whole path when it has fewer than two "/".
std::string FormatCaller(std::string_view file, uint_least32_t line);

}  // namespace logger
