/*
 * Holds the general settings in a process-wide Store and connects it to the Setting record.
 * LoadSettings configures the store before reading it and, when no file is found, fills in the
 * defaults and writes a new "config.yaml". InitConfig creates the store and turns a LoadSettings
 * failure into a fatal log record. SaveConfig pushes a record into the store, logs it, emits the
 * new interval and writes the file.
 */
#include "config/setting.h"

#include "logger/logger.h"
#include "platform/shell/events.h"

namespace config {

// Stays null until InitConfig runs; SaveConfig dereferences it, so it must run after InitConfig.
Store* SettingsStore = nullptr;

Setting NewSetting() { return Setting{.Frequency = 1, .EnableLog = true}; }

std::vector<utils::SettingsField> SettingsFields(const Setting& s) {
  return {
      {"frequency", "Frequency", codec::Value(s.Frequency)},
      {"enable_log", "EnableLog", codec::Value(s.EnableLog)},
  };
}

codec::Value ToValue(const Setting& s) {
  return codec::Value(codec::Members{{"frequency", codec::Value(s.Frequency)},
                                     {"enable_log", codec::Value(s.EnableLog)}});
}

utils::Status DecodeRecord(codec::ObjectReader& in, Setting& out) {
  in.Field("frequency", out.Frequency);
  in.Field("enable_log", out.EnableLog);
  return in.status();
}

std::optional<StartupFailure> LoadSettings(Store& store, const std::string& data_dir) {
  store.SetBaseName("config");
  store.SetFormat("yaml");
  store.AddSearchFolder(data_dir);
  utils::Status read = store.ReadIn();
  if (read) return std::nullopt;
  // Only "not found" leads to creating a file; any other read or parse failure stops start-up.
  if (!read.error().IsNotFound()) return StartupFailure{"读取配置文件失败：", read.error()};

  // The defaults are handed to the store before the write, so the new file contains them.
  utils::StructToSettings(store, NewSetting());
  // ReadIn found nothing, so the store has no path and Write would fail without one. Both "/data"
  // and "/data/" give "/data/config.yaml".
  store.SetFilePath(data_dir.empty() || data_dir.back() != '/' ? data_dir + "/config.yaml"
                                                                : data_dir + "config.yaml");
  utils::Status written = store.Write();
  if (!written) return StartupFailure{"写入配置文件失败：", written.error()};
  return std::nullopt;
}

void InitConfig(const std::string& data_dir) {
  // 0644 is the mode only for a file the store creates; an existing file keeps its own bits.
  SettingsStore = new Store(0644);
  if (auto failure = LoadSettings(*SettingsStore, data_dir))
    logger::SystemLogger->Fatal(failure->message, {logger::Err(failure->error)});
}

utils::Status SaveConfig(Setting setting) {
  utils::StructToSettings(*SettingsStore, setting);
  logger::SystemLogger->Info("Save Config", {logger::Any("config", SettingsStore->Listing())});
  // The event carries the interval before the write, so listeners see the new value even when the
  // write fails.
  shell::EventsEmit(AppContext.load(), "updateFrequency", {codec::Value(setting.Frequency)});
  return SettingsStore->Write();
}

}  // namespace config
