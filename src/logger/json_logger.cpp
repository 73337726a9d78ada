/*
 * Turns each log record into one JSON line and hands it to the outputs. Write drops records below
 * min_level, then asks Sampled, under mu_, whether the record fits its per-second window for its
 * level and message. It then builds the line without the lock: level, time, optional caller, msg,
 * each field through AppendField or AppendAny, and a stack trace at error and above. With the lock
 * taken again it sends the whole line to every output through WriteAll. If any output fails, one
 * FormatTimeLong report line goes to each failure output.
 */
#include "logger/json_logger.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "app/path.h"
#include "codec/json_writer.h"
#include "logger/stacktrace.h"

namespace logger {
namespace {

using std::chrono::nanoseconds;

// The reference for the monotonic reading in failure lines.
const auto g_process_start = std::chrono::steady_clock::now();

// An out-of-range level falls through the switch and is named "info".
const char* LevelName(Level level) {
  switch (level) {
    case Level::kInfo: return "info";
    case Level::kWarn: return "warn";
    case Level::kError: return "error";
    case Level::kFatal: return "fatal";
  }
  return "info";
}

struct LocalTime {
  std::tm tm{};
  long nanos = 0;
};

// Uses floor rather than truncation, so a time before the epoch still leaves a remainder in
// 0..999999999: -1.25 s becomes -2 s plus 750000000 ns. The seconds are then broken down in the
// machine's zone.
LocalTime ToLocal(codec::Time t) {
  auto secs = std::chrono::floor<std::chrono::seconds>(t);
  LocalTime local;
  local.nanos = static_cast<long>((t - secs).count());
  std::time_t tt = static_cast<std::time_t>(secs.time_since_epoch().count());
  localtime_r(&tt, &local.tm);
  return local;
}

// tm counts years from 1900 and months from 0, hence the +1900 and +1.
void AppendDateTime(std::string& out, const std::tm& tm, char separator) {
  char buf[80];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02d%c%02d:%02d:%02d", tm.tm_year + 1900,
                        tm.tm_mon + 1, tm.tm_mday, separator, tm.tm_hour, tm.tm_min, tm.tm_sec);
  out.append(buf, static_cast<size_t>(n));
}

// ".ddd" with `digits` digits of the fraction, trailing zeros dropped, and
// nothing at all when every digit is zero. Finer digits are cut, not rounded.
void AppendFraction(std::string& out, long nanos, int digits) {
  long value = nanos;
  // Integer division drops the finer digits, so the result is cut, not rounded. 123456789 ns with
  // 6 digits becomes "123456", and 500000000 becomes "500000", which prints as ".5".
  for (int i = digits; i < 9; ++i) value /= 10;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%0*ld", digits, value);
  // nanos stays below 1e9, so the zero-padded text holds exactly `digits` characters.
  std::string_view frac(buf, static_cast<size_t>(digits));
  while (!frac.empty() && frac.back() == '0') frac.remove_suffix(1);
  if (frac.empty()) return;
  out += '.';
  out += frac;
}

// Takes the offset in seconds and prints hours and minutes; leftover seconds are dropped. -19800
// gives "-05:30" with the colon or "-0530" without it, and 0 gives "+00:00".
void AppendOffset(std::string& out, long gmtoff, bool colon) {
  char sign = gmtoff < 0 ? '-' : '+';
  long minutes = (gmtoff < 0 ? -gmtoff : gmtoff) / 60;
  char buf[48];
  std::snprintf(buf, sizeof buf, colon ? "%c%02ld:%02ld" : "%c%02ld%02ld", sign, minutes / 60,
                minutes % 60);
  out += buf;
}

template <class F>
void AppendNumber(std::string& out, F value, std::chars_format format) {
  char buf[400];
  auto res = std::to_chars(buf, buf + sizeof buf, value, format);
  out.append(buf, res.ptr);
}

// The buffer holds the longest 64-bit value together with its sign.
template <class I>
void AppendInteger(std::string& out, I value) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, res.ptr);
}

// A top-level floating-point field: plain decimal, the special values as
// quoted texts.
template <class F>
void AppendFloatField(std::string& out, F value) {
  // NaN and the infinities have no JSON number form, so they go out as quoted texts. Finite values
  // use fixed notation, so 1e20 is written as 100000000000000000000.
  if (std::isnan(value)) {
    out += "\"NaN\"";
  } else if (std::isinf(value)) {
    out += value > 0 ? "\"+Inf\"" : "\"-Inf\"";
  } else {
    AppendNumber(out, value, std::chars_format::fixed);
  }
}

// Every key gets a leading comma, which works because the line always opens with the level member.
void AppendKey(std::string& out, std::string_view key) {
  out += ',';
  codec::AppendQuoted(out, key);
  out += ':';
}

// Scalars are written directly, and floats get the same special-value handling as top-level ones.
// Everything else goes through codec::Marshal. If marshalling fails, the member is named key plus
// "Error" (for example "configError") and holds the failure text.
void AppendAny(std::string& out, const std::string& key, const codec::Value& value) {
  using Kind = codec::Value::Kind;
  switch (value.kind()) {
    case Kind::kNull: AppendKey(out, key); out += "null"; return;
    case Kind::kBool: AppendKey(out, key); out += value.AsBool() ? "true" : "false"; return;
    case Kind::kInt: AppendKey(out, key); AppendInteger(out, value.AsInt()); return;
    case Kind::kUint: AppendKey(out, key); AppendInteger(out, value.AsUint()); return;
    case Kind::kDouble: AppendKey(out, key); AppendFloatField(out, value.AsDouble()); return;
    case Kind::kFloat32: AppendKey(out, key); AppendFloatField(out, value.AsFloat32()); return;
    case Kind::kString: AppendKey(out, key); codec::AppendQuoted(out, value.AsString()); return;
    default: break;
  }
  auto json = codec::Marshal(value);
  if (json) {
    AppendKey(out, key);
    out += *json;
  } else {
    // The record still goes out; only this member says what went wrong.
    AppendKey(out, key + "Error");
    codec::AppendQuoted(out, json.error().text);
  }
}

// kSkip writes nothing, which is how Err(nullptr) vanishes from the line. kError with causes adds
// a key+"Causes" array of {"error": text} objects, so key "error" also gets "errorCauses".
void AppendField(std::string& out, const Field& field) {
  switch (field.kind) {
    case Field::Kind::kSkip: return;
    case Field::Kind::kString:
      AppendKey(out, field.key);
      codec::AppendQuoted(out, field.text);
      return;
    case Field::Kind::kUint32:
      AppendKey(out, field.key);
      AppendInteger(out, field.number);
      return;
    case Field::Kind::kError:
      AppendKey(out, field.key);
      codec::AppendQuoted(out, field.text);
      if (!field.strings.empty()) {
        AppendKey(out, field.key + "Causes");
        out += '[';
        for (size_t i = 0; i < field.strings.size(); ++i) {
          if (i) out += ',';
          out += "{\"error\":";
          codec::AppendQuoted(out, field.strings[i]);
          out += '}';
        }
        out += ']';
      }
      return;
    case Field::Kind::kStrings:
      AppendKey(out, field.key);
      out += '[';
      for (size_t i = 0; i < field.strings.size(); ++i) {
        if (i) out += ',';
        codec::AppendQuoted(out, field.strings[i]);
      }
      out += ']';
      return;
    case Field::Kind::kAny: AppendAny(out, field.key, field.value); return;
  }
}

// Writes all of `data`, retrying after signals and partial writes.
int WriteAll(int fd, std::string_view data) {
  // Returns 0 on success, or the errno of the failing write. EINTR retries the same remainder, a
  // short write carries on with what is left, and a write of 0 bytes is reported as EIO so the
  // loop cannot spin.
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

}  // namespace

// Not owned, so the destructor leaves the standard streams open.
Output StdoutOutput() { return Output{STDOUT_FILENO, "/dev/stdout", false}; }
Output StderrOutput() { return Output{STDERR_FILENO, "/dev/stderr", false}; }

// Space separator, at most six fraction digits with trailing zeros cut, and no zone.
std::string FormatTimeApp(codec::Time t) {
  LocalTime local = ToLocal(t);
  std::string out;
  AppendDateTime(out, local.tm, ' ');
  AppendFraction(out, local.nanos, 6);
  return out;
}

// Same fraction as FormatTimeApp, but with a "T" separator and a colon offset.
std::string FormatTimeWithOffset(codec::Time t) {
  LocalTime local = ToLocal(t);
  std::string out;
  AppendDateTime(out, local.tm, 'T');
  AppendFraction(out, local.nanos, 6);
  AppendOffset(out, local.tm.tm_gmtoff, true);
  return out;
}

// Nine fraction digits, the offset without a colon, then the zone abbreviation, or the offset
// again when the zone has no name.
std::string FormatTimeLong(codec::Time t, nanoseconds monotonic) {
  LocalTime local = ToLocal(t);
  std::string out;
  AppendDateTime(out, local.tm, ' ');
  AppendFraction(out, local.nanos, 9);
  out += ' ';
  AppendOffset(out, local.tm.tm_gmtoff, false);
  out += ' ';
  if (local.tm.tm_zone != nullptr && *local.tm.tm_zone != '\0')
    out += local.tm.tm_zone;
  else
    AppendOffset(out, local.tm.tm_gmtoff, false);
  // The magnitude is split separately so the sign is printed once and both parts stay
  // non-negative: 12345678 ns gives " m=+0.012345678".
  long long m = monotonic.count();
  char buf[48];
  std::snprintf(buf, sizeof buf, " m=%c%lld.%09lld", m < 0 ? '-' : '+', (m < 0 ? -m : m) / 1000000000,
                (m < 0 ? -m : m) % 1000000000);
  out += buf;
  return out;
}

std::string FormatCaller(std::string_view file, uint_least32_t line) {
  size_t last = file.rfind('/');
  if (last != std::string_view::npos && last > 0) {
    size_t before = file.rfind('/', last - 1);
    if (before != std::string_view::npos) file.remove_prefix(before + 1);
  }
  std::string out(file);
  out += ':';
  AppendInteger(out, line);
  return out;
}

JsonLogger::JsonLogger(Options options) : options_(std::move(options)) {}

// Closes only descriptors marked owned, in both the output and failure lists.
JsonLogger::~JsonLogger() {
  for (const auto* list : {&options_.outputs, &options_.failure_outputs})
    for (const Output& out : *list)
      if (out.owned) ::close(out.fd);
}

// Called with mu_ held. A window's second starts at the record that opens it, not on a fixed grid.
// With both settings at 100, records 1 to 100 pass, then 200, 300 and so on. With
// sample_thereafter at 0, nothing passes after the first 100.
bool JsonLogger::Sampled(Level level, std::string_view msg, codec::Time now) {
  auto& windows = windows_[static_cast<int>(level)];
  // Message texts are fixed in the program, but a window that has run out
  // is dead weight: drop those before the table grows large.
  if (windows.size() >= 1024) std::erase_if(windows, [&](const auto& w) { return w.second.reset_at <= now; });
  // The std::less<> comparator finds the entry by string_view; a std::string key is built only
  // when a message is first seen.
  auto it = windows.find(msg);
  if (it == windows.end()) it = windows.emplace(std::string(msg), Window{}).first;
  Window& window = it->second;
  // An expired window restarts its count at this record's time.
  if (window.reset_at <= now) {
    window.reset_at = now + std::chrono::seconds(1);
    window.count = 0;
  }
  uint64_t n = ++window.count;
  if (n <= options_.sample_first) return true;
  return options_.sample_thereafter != 0 && (n - options_.sample_first) % options_.sample_thereafter == 0;
}

void JsonLogger::Write(Level level, std::string_view msg, std::initializer_list<Field> fields,
                       const SourceLocation& where) {
  if (level < options_.min_level) return;
  // An injected clock, when set, replaces the system clock for the record time. The monotonic
  // reading is used only if a write fails.
  const codec::Time now = options_.clock ? options_.clock()
                                         : std::chrono::time_point_cast<nanoseconds>(std::chrono::system_clock::now());
  const auto monotonic = std::chrono::steady_clock::now() - g_process_start;
  {
    std::lock_guard lock(mu_);
    if (!Sampled(level, msg, now)) return;
  }

  std::string line = "{\"level\":\"";
  line += LevelName(level);
  line += '"';
  AppendKey(line, options_.time_key);
  codec::AppendQuoted(line, options_.time_with_offset ? FormatTimeWithOffset(now) : FormatTimeApp(now));
  if (options_.caller) {
    AppendKey(line, "caller");
    codec::AppendQuoted(line, FormatCaller(where.file_name(), where.line()));
  }
  AppendKey(line, "msg");
  codec::AppendQuoted(line, msg);
  for (const Field& field : fields) AppendField(line, field);
  // Error and fatal records carry the trace starting at the logging call.
  if (level >= Level::kError) {
    AppendKey(line, "stacktrace");
    codec::AppendQuoted(line, internal::Stacktrace());
  }
  line += "}\n";

  // Holding the lock while writing keeps lines from different threads from interleaving. Failures
  // are joined with "; " into one report, and errors writing that report are ignored.
  std::lock_guard lock(mu_);
  std::string errors;
  for (const Output& out : options_.outputs) {
    if (int err = WriteAll(out.fd, line)) {
      if (!errors.empty()) errors += "; ";
      errors += app::PathError("write", out.name, err).text;
    }
  }
  if (!errors.empty()) {
    std::string report = FormatTimeLong(now, std::chrono::duration_cast<nanoseconds>(monotonic));
    report += " write error: ";
    report += errors;
    report += '\n';
    for (const Output& out : options_.failure_outputs) WriteAll(out.fd, report);
  }
  if (level == Level::kFatal) {
    // The process ends next; whatever the device can keep, it should.
    for (const Output& out : options_.outputs) ::fsync(out.fd);
    for (const Output& out : options_.failure_outputs) ::fsync(out.fd);
  }
}

}  // namespace logger
