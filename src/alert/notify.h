// The notification settings ("notify.yaml") and their process-wide store.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codec/json_reader.h"
#include "codec/value.h"
#include "config/store.h"
#include "utils/result.h"
#include "utils/struct_to_settings.h"

namespace alert {

// The settings the page edits. A default-constructed record is all zero, as
// a decoded one with absent members must be.
struct Notify {
  int64_t LocalTimeout = 0;   // "local_timeout": seconds the in-window notice stays
  std::string EmailUsername;  // "email_username": account and sender address
  std::string EmailPassword;  // "email_password"
  std::string EmailServer;    // "email_server"
  int64_t EmailPort = 0;      // "email_port"
  std::string EmailTo;        // "email_to": recipients separated by white space
  std::string WebHookUrl;     // "webhook_url"
  int64_t WebHookTimeout = 0; // "webhook_timeout": seconds for the whole exchange
};

// The built-in defaults (a 176-byte JSON text).
extern const std::string_view defaultNotifyConfig;

std::vector<utils::SettingsField> SettingsFields(const Notify& n);
codec::Value ToValue(const Notify& n);
utils::Status DecodeRecord(codec::ObjectReader& in, Notify& out);

// A copy of a settings record or listing fit for a log: a non-empty
// "email_password" becomes "******", and so does the query part of
// "webhook_url" (where chat robots carry their token). Other members are
// kept as they are; a value that is not an object is returned unchanged.
codec::Value MaskSecrets(const codec::Value& settings);

// The store of "notify.yaml"; created by LoadNotifyConfig, never destroyed.
// Nullptr before that.
extern config::Store* gNotifyStore;

// Mode of "notify.yaml": it holds the e-mail password.
inline constexpr mode_t kNotifyFileMode = 0600;

// The start-up step: creates gNotifyStore for "notify" in the data folder
// (DataDir of app::AppDirs), reads the file, or creates it from the defaults
// when there is none. A failure ends the process with a fatal record:
// "解析默认配置文件失败：", "写入配置文件失败：" or "读取配置文件失败：".
void LoadNotifyConfig();

// What LoadNotifyConfig does with `store`, without ending the process: the
// fatal record's message and error when start-up cannot go on.
struct NotifyStartupFailure {
  std::string message;
  utils::Error error;
};
std::optional<NotifyStartupFailure> loadNotifySettings(config::Store& store,
                                                       const std::string& data_dir);

// Puts `notify` into gNotifyStore (in effect at once), logs "Save Notify"
// with the masked listing, writes the file at mode 0600 and reads it back.
// Saves are serialised. A write or read failure is returned.
utils::Status SaveNotifyConfig(Notify notify);

}  // namespace alert
