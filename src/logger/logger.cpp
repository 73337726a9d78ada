/*
 * Holds the two global logger pointers, the field constructors and Logger's level methods. Both
 * pointers start at loggers whose Write discards everything. Each constructor sets key, kind and
 * only the member that kind reads. Info, Warn and Error forward to Write; Fatal writes, then ends
 * the process.
 */
#include "logger/logger.h"

#include <unistd.h>

#include <cstdio>

namespace logger {
namespace {

// What the loggers are before the start-up logging step: records go
// nowhere, but Fatal still ends the process.
class NopLogger final : public Logger {
 public:
  // Discards the record; Fatal still exits after calling it.
  void Write(Level, std::string_view, std::initializer_list<Field>,
             const SourceLocation&) override {}
};

NopLogger g_nop_system;
NopLogger g_nop_monitor;

}  // namespace

Logger* SystemLogger = &g_nop_system;
Logger* MonitorLogger = &g_nop_monitor;

Field String(std::string key, std::string value) {
  Field f;
  f.key = std::move(key);
  f.kind = Field::Kind::kString;
  f.text = std::move(value);
  return f;
}

Field Uint32(std::string key, uint32_t value) {
  Field f;
  f.key = std::move(key);
  f.kind = Field::Kind::kUint32;
  f.number = value;
  return f;
}

// Copies the error's text and its causes, which AppendField writes as a separate causes array.
Field Err(const utils::Error& error) {
  Field f;
  f.key = "error";
  f.kind = Field::Kind::kError;
  f.text = error.text;
  f.strings = error.causes;
  return f;
}

Field Err(const utils::Error* error) {
  // A default Field has kind kSkip, so a null error adds nothing to the line.
  if (error == nullptr) return Field{};
  return Err(*error);
}

Field Strings(std::string key, std::vector<std::string> values) {
  Field f;
  f.key = std::move(key);
  f.kind = Field::Kind::kStrings;
  f.strings = std::move(values);
  return f;
}

Field Any(std::string key, codec::Value value) {
  Field f;
  f.key = std::move(key);
  f.kind = Field::Kind::kAny;
  f.value = std::move(value);
  return f;
}

void Logger::Info(std::string_view msg, std::initializer_list<Field> fields, SourceLocation where) {
  Write(Level::kInfo, msg, fields, where);
}

void Logger::Warn(std::string_view msg, std::initializer_list<Field> fields, SourceLocation where) {
  Write(Level::kWarn, msg, fields, where);
}

void Logger::Error(std::string_view msg, std::initializer_list<Field> fields, SourceLocation where) {
  Write(Level::kError, msg, fields, where);
}

void Logger::Fatal(std::string_view msg, std::initializer_list<Field> fields, SourceLocation where) {
  Write(Level::kFatal, msg, fields, where);
  // _exit skips stdio flushing and static destructors, so buffered stdout is flushed first.
  std::fflush(stdout);
  ::_exit(1);
}

}  // namespace logger
