// The general settings: the record the page edits, the process-wide store of
// "config.yaml", the start-up step that loads or creates the file, and the
// save that applies new settings.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "codec/json_reader.h"
#include "codec/value.h"
#include "config/store.h"
#include "utils/result.h"
#include "utils/struct_to_settings.h"

namespace config {

// The general settings record. A default-constructed one is all zero, as a
// decoded record with absent members must be; NewSetting() gives the
// defaults.
struct Setting {
  uint32_t Frequency = 0;  // "frequency": collection interval in seconds
  bool EnableLog = false;  // "enable_log": log every collected metric list
};

// Interval 1 second, metric logging on.
Setting NewSetting();

// The record's fields for utils::StructToSettings.
std::vector<utils::SettingsField> SettingsFields(const Setting& s);
// Its JSON form, {"frequency":…,"enable_log":…}, as a value for log fields.
codec::Value ToValue(const Setting& s);
// Decodes it from the page's JSON object (codec/json_reader.h).
utils::Status DecodeRecord(codec::ObjectReader& in, Setting& out);

// The store of "config.yaml"; created by InitConfig, never destroyed.
extern Store* SettingsStore;

// The start-up step: creates SettingsStore for "config" in `data_dir`, reads
// the file, or creates it with the defaults when there is none. A failure
// ends the process through a fatal record on the application log:
// "写入配置文件失败：" when the new file cannot be written,
// "读取配置文件失败：" when the file cannot be read or parsed.
void InitConfig(const std::string& data_dir);

// What InitConfig does with `store`, without ending the process: the fatal
// record's message and error when start-up cannot go on.
struct StartupFailure {
  std::string message;
  utils::Error error;
};
std::optional<StartupFailure> LoadSettings(Store& store, const std::string& data_dir);

// Applies `setting` to SettingsStore at once, logs "Save Config" with the
// whole listing, emits "updateFrequency" with the interval (on every save,
// before the file is written), then writes the file. Returns the write's
// status; a failed write leaves the new values in effect.
utils::Status SaveConfig(Setting setting);

}  // namespace config
