// The alert rules file "alert.json": the rule record, the file's root record,
// the built-in defaults, and the operations that create, read and write the
// file. The engine keeps its own copy in memory and follows the file through
// the "saveAlert" event (alert/engine.h), never by reading the file again.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codec/json_reader.h"
#include "codec/value.h"
#include "utils/result.h"

namespace alert {

// "last_trigger": an instant and the zone offset it was read with, so that a
// rule read and written again keeps its own "Z" or "+05:30". A time without
// an offset (one the program sets itself) is written in the local zone.
struct TriggerTime {
  codec::Time instant = codec::kZeroTime;
  std::optional<int32_t> offset;  // seconds east of UTC, as read

  TriggerTime() = default;
  TriggerTime(codec::Time t) : instant(t) {}  // NOLINT(google-explicit-constructor): local time
};

// RFC 3339 with up to nine fraction digits, "Z" for a zero offset.
std::string FormatRFC3339(const TriggerTime& t);
// The "%v" form: "2025-01-02 03:04:05 +0000 UTC", with the local zone's
// abbreviation where the offset is the local one, else the offset again.
std::string FormatV(const TriggerTime& t);

// One rule as stored. Rules are shared between the engine, the notifier
// threads and the page's query, and never changed once loaded: a save
// builds new records.
struct AlertRule {
  std::string ID;          // "id"
  std::string Name;        // "name": shown in e-mails and webhook texts
  std::string MetricName;  // "metric_name": the engine's index key
  std::string Expression;  // "expression", e.g. "total_cpu_percent>80"
  bool Enabled = false;    // "enabled": stored only; every rule is evaluated
  std::string Severity;    // "severity"
  std::string Operator;    // "operator": stored only
  double Threshold = 0;    // "threshold": stored only, shown in e-mails
  int64_t ThresholdCount = 0;  // "threshold_count": consecutive hits to fire
  TriggerTime LastTrigger;  // "last_trigger": stored only
};

using RuleList = std::vector<std::shared_ptr<AlertRule>>;  // an element may be null

// The file's root record and the page's rule query. An absent list (null in
// JSON) and an empty one ([]) are kept apart.
struct RuleNotifyType {
  std::optional<std::vector<std::string>> NotifyType;  // "notify_type"
  std::optional<RuleList> Alerts;                      // "alerts"
};

RuleNotifyType NewRuleNotifyType(std::optional<std::vector<std::string>> notify_type,
                                 std::optional<RuleList> alerts);

// The notifier types of a first start: just "local".
extern const std::vector<std::string> defaultNotifyTypes;
// The two default rules, a bare JSON list (402 bytes).
extern const std::string_view defaultAlertRules;

// JSON forms, members in declaration order; a null rule is null.
codec::Value ToValue(const AlertRule& rule);
codec::Value ToValue(const std::shared_ptr<AlertRule>& rule);
codec::Value ToValue(const RuleList& rules);
codec::Value ToValue(const RuleNotifyType& rules);

// Strict decoding (codec/json_reader.h): names without regard to case,
// unknown members ignored, a value of the wrong kind fails the whole decode.
utils::Status DecodeRecord(codec::ObjectReader& in, AlertRule& out);
utils::Status DecodeRecord(codec::ObjectReader& in, RuleNotifyType& out);

// The file's written form: two-space indent, every member, no final newline.
// Fails only when a threshold is not finite.
utils::Result<std::string> EncodeRules(const RuleNotifyType& rules);

// Decodes a JSON list of rules. Logs "Error parsing alerts" on failure and
// "Alerts loaded" with the list on success.
utils::Result<RuleList> ParseAlertRule(std::string_view text);

// Writes "alert.json" in the data folder whole (0644 when new) and emits
// "saveAlert" with the written text. Saves are serialised, write and emit
// together, so the events follow the order of the writes. An encoding
// failure is returned with nothing written; a write failure is logged
// ("保存配置文件失败：") and returned with no event.
utils::Status SaveAlert(const RuleNotifyType& rules);

// The file's content, creating it from the defaults first when it does not
// exist. Read and decode failures are returned unlogged.
utils::Result<RuleNotifyType> loadAlerts();

// The path of "alert.json": DataDir of app::AppDirs.
utils::Result<std::string> alertsPath();

// Every successful write of this process is numbered, so that the engine can
// tell a stale "saveAlert" delivery from the latest one: listeners run on
// threads of their own and may run in any order.
struct RulesWrite {
  uint64_t generation = 0;  // 0: no write yet in this process
  std::string text;
};
RulesWrite latestRulesWrite();
// The generation of a recent write with exactly this text (the newest such),
// or 0 when the text is not one of them.
uint64_t rulesWriteGeneration(std::string_view text);

}  // namespace alert
