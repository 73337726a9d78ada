/*
 * Converts alert rules between their records, JSON values and the text of "alert.json", and
 * creates, writes and reads that file. A rule's "last_trigger" keeps the zone offset it was read
 * with: DecodeRecord recovers the offset from the raw member, and TriggerTimeValue writes it back
 * through FormatRFC3339. SaveAlert takes one process-wide lock around writing the file, numbering
 * the write and emitting "saveAlert", so numbers and events follow the order of the writes.
 * latestRulesWrite and rulesWriteGeneration look up those numbered writes. loadAlerts writes the
 * defaults first when the file is missing, then reads the file within fixed size and value limits.
 */
#include "alert/rule.h"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <deque>
#include <mutex>

#include "app/app_dir.h"
#include "codec/json_writer.h"
#include "config/file_read.h"
#include "config/file_write.h"
#include "logger/logger.h"
#include "platform/shell/events.h"
#include "utils/format.h"

namespace alert {

const std::vector<std::string> defaultNotifyTypes = {"local"};

// Written by hand long ago; its odd spacing is kept so the text stays the same.
const std::string_view defaultAlertRules =
    "[\n"
    "\t\t{\"id\":\"alertRuleId1\", \"name\":\"cpuPercentMetricAlert\", \"operator\":\">\","
    "\"threshold\":80, \"metric_name\":\"total_cpu_percent\", \"expression\":\"total_cpu_percent>80\", "
    "\"severity\":\"warning\", \"threshold_count\":30}, \n"
    "\t\t{\"id\":\"alertRuleId2\", \"name\":\"memPercentMetricAlert\",  \"operator\":\">\","
    "\"threshold\":90, \"metric_name\":\"memory_usage\", \"expression\":\"memory_usage>90\", "
    "\"severity\":\"warning\", \"threshold_count\":30}\n"
    "]";

namespace {

// Whole seconds since 1970 and the nanoseconds within them; the zero time
// stamp stands for the first instant of year 1.
std::pair<int64_t, int64_t> splitInstant(codec::Time t) {
  if (t == codec::kZeroTime) return {-62135596800LL, 0};
  // Flooring rather than truncating keeps the nanosecond part non-negative for instants before
  // 1970.
  auto secs = std::chrono::floor<std::chrono::seconds>(t);
  return {secs.time_since_epoch().count(), (t - secs).count()};
}

// The wall-clock date and time at `offset` seconds east of UTC, date and
// time joined by `separator`, with the fraction's trailing zeros dropped.
std::string wallClockText(codec::Time instant, int32_t offset, char separator) {
  auto [secs, nanos] = splitInstant(instant);
  // Shifting the seconds by the offset and breaking them down as UTC gives the wall clock at that
  // offset without touching the process's time zone.
  const time_t shifted = static_cast<time_t>(secs + offset);
  struct tm tm {};
  gmtime_r(&shifted, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d%c%02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, separator, tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::string out = buf;
  if (nanos != 0) {
    // Nine digits, then the trailing zeros go: 500000000 nanoseconds become ".5", and 123000
    // become ".000123".
    std::snprintf(buf, sizeof buf, ".%09lld", static_cast<long long>(nanos));
    std::string fraction = buf;
    while (fraction.back() == '0') fraction.pop_back();
    out += fraction;
  }
  return out;
}

// "+05:30" (with_colon) or "+0530".
std::string offsetText(int32_t offset, bool with_colon) {
  // Zero counts as positive, so a zero offset is "+00:00" or "+0000".
  const char sign = offset < 0 ? '-' : '+';
  const int32_t abs = offset < 0 ? -offset : offset;
  char buf[16];
  // For 19800 seconds: 19800 / 3600 = 5 hours and 19800 / 60 % 60 = 30 minutes, giving "+05:30";
  // for -3600 the result is "-01:00".
  std::snprintf(buf, sizeof buf, with_colon ? "%c%02d:%02d" : "%c%02d%02d", sign, abs / 3600,
                abs / 60 % 60);
  return buf;
}

// The offset a decoded RFC 3339 text carries; the decoder has checked its
// form, so the offset is "Z" or the last six characters.
std::optional<int32_t> offsetOf(const nlohmann::json* member) {
  // No member, or one that is not a string, gives no offset, so the time is later written in the
  // local zone.
  if (member == nullptr || !member->is_string()) return std::nullopt;
  const std::string& text = member->get_ref<const std::string&>();
  if (text.empty() || text.back() == 'Z' || text.back() == 'z') return 0;
  if (text.size() < 6) return std::nullopt;
  std::string_view zone = std::string_view(text).substr(text.size() - 6);
  const int32_t hours = (zone[1] - '0') * 10 + (zone[2] - '0');
  const int32_t minutes = (zone[4] - '0') * 10 + (zone[5] - '0');
  // "+05:30" gives (5 * 60 + 30) * 60 = 19800, and "-05:30" gives -19800.
  const int32_t offset = (hours * 60 + minutes) * 60;
  return zone[0] == '-' ? -offset : offset;
}

// "last_trigger" inside a rule's JSON and "%v" forms.
class TriggerTimeValue final : public codec::Marshaler {
 public:
  explicit TriggerTimeValue(TriggerTime t) : t_(t) {}
  utils::Result<std::string> MarshalJSON() const override {
    // The quotes are added directly because the formatted time holds only digits and punctuation,
    // which need no escaping.
    return "\"" + FormatRFC3339(t_) + "\"";
  }
  std::string FormatV() const override { return alert::FormatV(t_); }

 private:
  TriggerTime t_;
};

}  // namespace

std::string FormatRFC3339(const TriggerTime& t) {
  // Without a recorded offset, codec's own formatting decides the zone.
  if (!t.offset) return codec::FormatRFC3339(t.instant);
  return wallClockText(t.instant, *t.offset, 'T') +
         (*t.offset == 0 ? std::string("Z") : offsetText(*t.offset, true));
}

std::string FormatV(const TriggerTime& t) {
  if (!t.offset) return utils::FormatV(codec::Value(t.instant));
  std::string zone_name;
  if (*t.offset == 0) {
    zone_name = "UTC";
  } else {
    // The local zone's name where it had this offset at that instant.
    const time_t secs = static_cast<time_t>(splitInstant(t.instant).first);
    struct tm local {};
    // The abbreviation is used only when the local zone had exactly this offset at this instant;
    // otherwise the numeric offset appears twice, as in "2025-01-02 08:34:05 +0530 +0530".
    if (localtime_r(&secs, &local) != nullptr && local.tm_gmtoff == *t.offset && local.tm_zone)
      zone_name = local.tm_zone;
    else
      zone_name = offsetText(*t.offset, false);
  }
  return wallClockText(t.instant, *t.offset, ' ') + " " + offsetText(*t.offset, false) + " " +
         zone_name;
}

RuleNotifyType NewRuleNotifyType(std::optional<std::vector<std::string>> notify_type,
                                 std::optional<RuleList> alerts) {
  return RuleNotifyType{std::move(notify_type), std::move(alerts)};
}

codec::Value ToValue(const AlertRule& rule) {
  // The members follow the order in which the file is written; "last_trigger" goes through
  // TriggerTimeValue, so that a read offset survives a rewrite.
  return codec::Value(codec::Members{
      {"id", codec::Value(rule.ID)},
      {"name", codec::Value(rule.Name)},
      {"metric_name", codec::Value(rule.MetricName)},
      {"expression", codec::Value(rule.Expression)},
      {"enabled", codec::Value(rule.Enabled)},
      {"severity", codec::Value(rule.Severity)},
      {"operator", codec::Value(rule.Operator)},
      {"threshold", codec::Value(rule.Threshold)},
      {"threshold_count", codec::Value(rule.ThresholdCount)},
      {"last_trigger", codec::Value(std::make_shared<const TriggerTimeValue>(rule.LastTrigger))},
  });
}

codec::Value ToValue(const std::shared_ptr<AlertRule>& rule) {
  // A null element of a list becomes JSON null rather than being dropped.
  return rule ? ToValue(*rule) : codec::Value();
}

codec::Value ToValue(const RuleList& rules) {
  codec::Array list;
  list.reserve(rules.size());
  for (const auto& rule : rules) list.push_back(ToValue(rule));
  return codec::Value(std::move(list));
}

codec::Value ToValue(const RuleNotifyType& rules) {
  return codec::Value(codec::Members{
      {"notify_type", rules.NotifyType ? codec::Value::Strings(*rules.NotifyType) : codec::Value()},
      {"alerts", rules.Alerts ? ToValue(*rules.Alerts) : codec::Value()},
  });
}

utils::Status DecodeRecord(codec::ObjectReader& in, AlertRule& out) {
  in.Field("id", out.ID);
  in.Field("name", out.Name);
  in.Field("metric_name", out.MetricName);
  in.Field("expression", out.Expression);
  in.Field("enabled", out.Enabled);
  in.Field("severity", out.Severity);
  in.Field("operator", out.Operator);
  in.Field("threshold", out.Threshold);
  in.Field("threshold_count", out.ThresholdCount);
  in.Field("last_trigger", out.LastTrigger.instant);
  // Only after a successful decode is the raw member known to be a well-formed time, so its offset
  // can be read from the text's last characters.
  if (in.status()) out.LastTrigger.offset = offsetOf(in.Member("last_trigger"));
  return in.status();
}

utils::Status DecodeRecord(codec::ObjectReader& in, RuleNotifyType& out) {
  in.Field("notify_type", out.NotifyType);
  in.Field("alerts", out.Alerts);
  return in.status();
}

utils::Result<std::string> EncodeRules(const RuleNotifyType& rules) {
  // Without HTML escaping, an expression such as "total_cpu_percent>80" is written with a literal
  // '>'.
  return codec::Marshal(ToValue(rules), codec::WriteOptions{.escape_html = false, .indent = "  "});
}

utils::Result<RuleList> ParseAlertRule(std::string_view text) {
  RuleList rules;
  auto parsed = codec::Parse(text);
  // A parse failure is turned into a Status, so parse and decode errors share one logging path
  // below.
  utils::Status st = parsed ? codec::Decode(*parsed, rules, "AlertRule")
                            : utils::Status(utils::Unexpected(parsed.error()));
  if (!st) {
    logger::SystemLogger->Error("Error parsing alerts", {logger::Err(st.error())});
    return utils::Unexpected(st.error());
  }
  logger::SystemLogger->Info("Alerts loaded", {logger::Any("alerts", ToValue(rules))});
  return rules;
}

utils::Result<std::string> alertsPath() {
  const app::AppDir* dirs = app::AppDirs;
  if (dirs == nullptr || dirs->DataDir.empty())
    return utils::Unexpected("the application data folder is not set");
  const std::string& dir = dirs->DataDir;
  // Avoids a double slash when DataDir already ends in '/'.
  return dir.back() == '/' ? dir + "alert.json" : dir + "/alert.json";
}

namespace {

// Saves are serialised: the file always holds one complete save, and the
// events leave in the order of the writes.
std::mutex& saveMutex() {
  // Allocated and never freed, so that saves running while the process ends never find the mutex
  // destroyed.
  static auto* mu = new std::mutex;
  return *mu;
}

// The recent writes, newest last; guarded by writesMutex. A few suffice: a
// delivery lags its write by a thread start, not by many saves.
constexpr size_t kKeptWrites = 16;
struct Writes {
  std::mutex mu;
  // Starts at 0 and is incremented before use, so the first write is 1 and 0 can mean "no write".
  uint64_t last_generation = 0;
  std::deque<RulesWrite> recent;
};
Writes& writes() {
  static auto* w = new Writes;
  return *w;
}

uint64_t recordWrite(const std::string& text) {
  Writes& w = writes();
  std::lock_guard lock(w.mu);
  w.recent.push_back(RulesWrite{++w.last_generation, text});
  // Only the kKeptWrites newest are kept; the oldest entry is dropped once a seventeenth arrives.
  if (w.recent.size() > kKeptWrites) w.recent.pop_front();
  return w.last_generation;
}

// A rules file of any size or shape is refused at once, not read until time
// and memory run out.
constexpr size_t kMaxRulesFileBytes = size_t{16} << 20;
// Caps how many JSON values one decode may build.
constexpr codec::ParseLimits kRulesFileLimits{.max_values = 100'000};

}  // namespace

RulesWrite latestRulesWrite() {
  Writes& w = writes();
  std::lock_guard lock(w.mu);
  // No write yet in this process gives generation 0 and empty text.
  if (w.recent.empty()) return {};
  return w.recent.back();
}

uint64_t rulesWriteGeneration(std::string_view text) {
  Writes& w = writes();
  std::lock_guard lock(w.mu);
  // Searching from the newest makes a text saved twice report its later generation; a text older
  // than the kept writes gives 0.
  for (auto it = w.recent.rbegin(); it != w.recent.rend(); ++it)
    if (it->text == text) return it->generation;
  return 0;
}

utils::Status SaveAlert(const RuleNotifyType& rules) {
  auto text = EncodeRules(rules);
  if (!text) return utils::Unexpected(text.error());
  auto path = alertsPath();
  if (!path) return utils::Unexpected(path.error());

  // Encoding and the path are resolved before the lock, so only the write, its numbering and the
  // event are serialised.
  std::lock_guard lock(saveMutex());
  if (utils::Status st = config::WriteFileAtomic(*path, *text, 0644); !st) {
    logger::SystemLogger->Error("保存配置文件失败：", {logger::Err(st.error())});
    return st;
  }
  // The write is numbered before the event leaves, so a listener handling "saveAlert" can already
  // find its text's generation.
  recordWrite(*text);
  shell::EventsEmit(AppContext.load(), "saveAlert", {codec::Value(*text)});
  return utils::Ok();
}

utils::Result<RuleNotifyType> loadAlerts() {
  auto path = alertsPath();
  if (!path) return utils::Unexpected(path.error());

  struct stat st {};
  // Only a missing file brings in the defaults; any other stat failure falls through to the read,
  // which reports it.
  if (::stat(path->c_str(), &st) != 0 && errno == ENOENT) {
    auto defaults = ParseAlertRule(defaultAlertRules);
    if (!defaults) {
      logger::SystemLogger->Error("创建默认配置文件失败：", {logger::Err(defaults.error())});
      return utils::Unexpected(defaults.error());
    }
    // The defaults are saved with the "local" notifier type, and that save also emits "saveAlert".
    if (utils::Status saved = SaveAlert(NewRuleNotifyType(defaultNotifyTypes, std::move(*defaults)));
        !saved) {
      // Loading goes on: the read below reports why there is no file.
      logger::SystemLogger->Error("创建默认配置文件失败：", {logger::Err(saved.error())});
    }
  }

  // A file longer than kMaxRulesFileBytes is refused rather than read.
  auto text = config::ReadFileBounded(*path, kMaxRulesFileBytes);
  if (!text) return utils::Unexpected(text.error());
  RuleNotifyType rules;
  if (utils::Status decoded = codec::DecodeText(*text, rules, "RuleNotifyType", kRulesFileLimits); !decoded)
    return utils::Unexpected(decoded.error());
  return rules;
}

}  // namespace alert
