// The two structured loggers. A record is a fixed message text plus named
// fields, written as one JSON line to each output under the logger's lock;
// it never fails towards the caller.
//
//   logger::SystemLogger->Info("Save Config", {logger::Any("config", listing)});
//   logger::MonitorLogger->Error("[METRIC_ERROR]", {logger::String("collector_name", n),
//                                                   logger::Err(err)});
//
// Until the start-up logging step has run, both pointers lead to a logger
// with no outputs, so code (and tests) that log before it are safe.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>
#include <version>

#include "codec/value.h"
#include "utils/result.h"

namespace logger {

#if defined(__cpp_lib_source_location)
using SourceLocation = std::source_location;
#else
// clang 14 (the fuzz build) has no std::source_location over libstdc++ 12;
// its builtins give the caller's file and line the same way.
struct SourceLocation {
  static constexpr SourceLocation current(const char* file = __builtin_FILE(),
                                          uint_least32_t line = __builtin_LINE()) noexcept {
    return SourceLocation{file, line};
  }
  constexpr const char* file_name() const noexcept { return file_; }
  constexpr uint_least32_t line() const noexcept { return line_; }
  const char* file_ = "";
  uint_least32_t line_ = 0;
};
#endif

enum class Level { kInfo, kWarn, kError, kFatal };

// One named field of a record.
struct Field {
  enum class Kind { kString, kUint32, kError, kStrings, kAny, kSkip };
  std::string key;
  Kind kind = Kind::kSkip;
  std::string text;                  // kString, kError
  uint32_t number = 0;               // kUint32
  std::vector<std::string> strings;  // kStrings (also the causes of kError)
  codec::Value value;                // kAny
};

Field String(std::string key, std::string value);
Field Uint32(std::string key, uint32_t value);
Field Err(const utils::Error& error);          // key "error"
Field Err(const utils::Error* error);          // absent error: writes nothing
Field Strings(std::string key, std::vector<std::string> values);
Field Any(std::string key, codec::Value value);

class Logger {
 public:
  virtual ~Logger() = default;
  void Info(std::string_view msg, std::initializer_list<Field> fields = {},
            SourceLocation where = SourceLocation::current());
  void Warn(std::string_view msg, std::initializer_list<Field> fields = {},
            SourceLocation where = SourceLocation::current());
  void Error(std::string_view msg, std::initializer_list<Field> fields = {},
             SourceLocation where = SourceLocation::current());
  // Writes the record, flushes every output and ends the process with status 1.
  [[noreturn]] void Fatal(std::string_view msg, std::initializer_list<Field> fields = {},
                          SourceLocation where = SourceLocation::current());

  virtual void Write(Level level, std::string_view msg, std::initializer_list<Field> fields,
                     const SourceLocation& where) = 0;
};

// The application log ("app.log") and the metric log ("Corvanta.log").
extern Logger* SystemLogger;
extern Logger* MonitorLogger;

}  // namespace logger
