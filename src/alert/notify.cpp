/*
 * Keeps the notification settings in one global config store. LoadNotifyConfig creates the store
 * and points it at notify.yaml in the application data folder, writing defaults when that file
 * does not exist. SettingsFields, ToValue and DecodeRecord map the Notify fields to their JSON
 * tags. SaveNotifyConfig puts a Notify into the store, logs the listing with secrets masked,
 * tightens the file mode, writes the file and reads it back. Saving before LoadNotifyConfig
 * returns an error instead of writing.
 */
#include "alert/notify.h"

#include <sys/stat.h>

#include <cerrno>
#include <mutex>

#include "app/app_dir.h"
#include "config/file_write.h"
#include "logger/logger.h"

namespace alert {

// Null until LoadNotifyConfig runs; each load allocates a new store, which is never deleted.
config::Store* gNotifyStore = nullptr;

// Decoded only when no settings file exists; its keys match the tags read by DecodeRecord.
const std::string_view defaultNotifyConfig =
    "{\n"
    "  \"local_timeout\": 5,\n"
    "  \"email_username\": \"\",\n"
    "  \"email_password\": \"\",\n"
    "  \"email_server\": \"\",\n"
    "  \"email_port\": 25,\n"
    "  \"webhook_url\": \"\",\n"
    "  \"webhook_timeout\": 5,\n"
    "  \"email_to\":\"\"\n"
    "}";

// One list serves both ToValue and DecodeRecord's tags, so the listing follows this order, with
// email_to before webhook_url.
std::vector<utils::SettingsField> SettingsFields(const Notify& n) {
  return {
      {"local_timeout", "LocalTimeout", codec::Value(n.LocalTimeout)},
      {"email_username", "EmailUsername", codec::Value(n.EmailUsername)},
      {"email_password", "EmailPassword", codec::Value(n.EmailPassword)},
      {"email_server", "EmailServer", codec::Value(n.EmailServer)},
      {"email_port", "EmailPort", codec::Value(n.EmailPort)},
      {"email_to", "EmailTo", codec::Value(n.EmailTo)},
      {"webhook_url", "WebHookUrl", codec::Value(n.WebHookUrl)},
      {"webhook_timeout", "WebHookTimeout", codec::Value(n.WebHookTimeout)},
  };
}

codec::Value ToValue(const Notify& n) {
  codec::Members members;
  for (const utils::SettingsField& field : SettingsFields(n))
    members.emplace_back(std::string(field.json_tag), field.value);
  return codec::Value(std::move(members));
}

utils::Status DecodeRecord(codec::ObjectReader& in, Notify& out) {
  in.Field("local_timeout", out.LocalTimeout);
  in.Field("email_username", out.EmailUsername);
  in.Field("email_password", out.EmailPassword);
  in.Field("email_server", out.EmailServer);
  in.Field("email_port", out.EmailPort);
  in.Field("email_to", out.EmailTo);
  in.Field("webhook_url", out.WebHookUrl);
  in.Field("webhook_timeout", out.WebHookTimeout);
  return in.status();
}

namespace {

constexpr std::string_view kMask = "******";

// Null and empty strings are kept, so the log still shows whether a password is set.
codec::Value maskPassword(const codec::Value& v) {
  if (v.IsNull()) return v;
  if (v.kind() == codec::Value::Kind::kString && v.AsString().empty()) return v;
  return codec::Value(kMask);  // whatever its kind: a hand-edited file may hold a number
}

// Keeps the text up to and including '?' and masks the query, so "h/x?k=v" becomes "h/x?******". A
// URL with no query, or one that ends in '?', is unchanged.
codec::Value maskUrlQuery(const codec::Value& v) {
  if (v.kind() != codec::Value::Kind::kString) return v;
  const std::string& url = v.AsString();
  const size_t query = url.find('?');
  if (query == std::string::npos || query + 1 == url.size()) return v;
  return codec::Value(url.substr(0, query + 1) + std::string(kMask));
}

// Avoids a doubled '/' when the folder already ends with one.
std::string joinPath(const std::string& dir, std::string_view file) {
  if (!dir.empty() && dir.back() == '/') return dir + std::string(file);
  return dir + "/" + std::string(file);
}

// Saves are serialised, so the store and the file end with one complete save.
std::mutex& saveMutex() {
  // Allocated and never deleted, so the mutex stays valid even for saves made while static objects
  // are being destroyed.
  static auto* mu = new std::mutex;
  return *mu;
}

}  // namespace

// Works on a copy of the members; anything that is not an object is returned unchanged.
codec::Value MaskSecrets(const codec::Value& settings) {
  if (settings.kind() != codec::Value::Kind::kObject) return settings;
  codec::Members members = settings.AsObject();
  for (auto& [key, value] : members) {
    if (key == "email_password") value = maskPassword(value);
    else if (key == "webhook_url") value = maskUrlQuery(value);
  }
  return codec::Value(std::move(members));
}

std::optional<NotifyStartupFailure> loadNotifySettings(config::Store& store,
                                                       const std::string& data_dir) {
  store.SetBaseName("notify");
  store.SetFormat("yaml");
  store.AddSearchFolder(data_dir);
  utils::Status read = store.ReadIn();
  // A successful read ends here. Only a file that does not exist leads on to writing the defaults,
  // and any other read error is returned as a failure.
  if (read) return std::nullopt;
  if (!read.error().IsNotFound()) return NotifyStartupFailure{"读取配置文件失败：", read.error()};

  Notify defaults;
  if (utils::Status st = codec::DecodeText(defaultNotifyConfig, defaults, "Notify"); !st)
    return NotifyStartupFailure{"解析默认配置文件失败：", st.error()};
  utils::StructToSettings(store, defaults);
  // No file was found, so the store has no path until one is set here before Write.
  store.SetFilePath(joinPath(data_dir, "notify.yaml"));
  if (utils::Status written = store.Write(); !written)
    return NotifyStartupFailure{"写入配置文件失败：", written.error()};
  return std::nullopt;
}

void LoadNotifyConfig() {
  gNotifyStore = new config::Store(kNotifyFileMode);
  // Fatal is called when the data folder is unknown, because the file's location depends on it.
  const std::string data_dir = app::AppDirs != nullptr ? app::AppDirs->DataDir : std::string();
  if (data_dir.empty())
    logger::SystemLogger->Fatal("读取配置文件失败：",
                                {logger::Err(utils::Error("the application data folder is not set"))});
  if (auto failure = loadNotifySettings(*gNotifyStore, data_dir))
    logger::SystemLogger->Fatal(failure->message, {logger::Err(failure->error)});
}

utils::Status SaveNotifyConfig(Notify notify) {
  config::Store* store = gNotifyStore;
  if (store == nullptr) return utils::Unexpected("the notification settings are not loaded");
  std::lock_guard lock(saveMutex());
  // The new values go into the store before logging, so the listing shows what is about to be
  // written.
  utils::StructToSettings(*store, notify);
  logger::SystemLogger->Info("Save Notify", {logger::Any("config", MaskSecrets(store->Listing()))});

  // The file holds the e-mail password: an older file made readable by
  // others is tightened before the new content goes in (the write keeps the
  // mode of the file it replaces).
  const std::string path = store->FilePath();
  // ENOENT is allowed because a missing file is simply created by the write that follows.
  if (!path.empty() && ::chmod(path.c_str(), kNotifyFileMode) != 0 && errno != ENOENT)
    return utils::Unexpected("chmod " + path + ": " + config::ErrnoText(errno));
  if (utils::Status written = store->Write(); !written) return written;
  // Reading back makes the store hold what the file now contains.
  return store->ReadIn();
}

}  // namespace alert
