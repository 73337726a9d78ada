// The application object: the start-up handler that wires the running
// system together, and the seven operations the page calls.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "alert/notify.h"
#include "alert/rule.h"
#include "codec/value.h"
#include "config/setting.h"
#include "platform/shell/bindings.h"
#include "platform/shell/events.h"
#include "utils/result.h"

// The rejection of a save that arrives before start-up has wired up the
// listener that must hear of it.
inline constexpr const char* kNotStartedError =
    "the application is still starting; try again in a moment";

class App {
 public:
  // The window's start-up handler: keeps the context, starts the alert
  // engine, builds the collectors and the task manager, stores the interval
  // and starts the scheduler.
  void startup(shell::Context* ctx);

  utils::Result<codec::Value> GetSysInfo();
  utils::Result<codec::Value> GetConfig();
  // Rejected with kNotStartedError until start-up has finished: a save
  // before the scheduler listens would change the file but not the cadence.
  utils::Status SaveConfig(const config::Setting& setting);
  utils::Result<codec::Value> GetNotifyConfig();
  utils::Status SaveNotifyConfig(const alert::Notify& notify);
  // Before the alert engine exists: {"notify_type":null,"alerts":[]}.
  utils::Result<codec::Value> GetAlerts();
  // Rejected with kNotStartedError until the window context is kept.
  utils::Status SaveAlert(const alert::RuleList& alert_list,
                          const std::optional<std::vector<std::string>>& notify_type);

  std::atomic<shell::Context*> ctx{nullptr};

 private:
  std::atomic<bool> started_{false};
};

std::shared_ptr<App> NewApp();


// The page interface: the seven operations of `app` bound as "App".
std::shared_ptr<shell::Bindings> BindApp(std::shared_ptr<App> app);
