/*
 * App's start-up wiring and its page operations. startup keeps the window context in App::ctx and
 * the shared AppContext. It then starts the alert engine with in-app, email and URL notifiers,
 * builds the monitor task manager from every collector, stores the configured frequency, starts
 * the scheduler, and only then sets started_. SaveConfig waits on started_ and SaveAlert on
 * AppContext, both refusing with kNotStartedError. The reads and the notification save go straight
 * to their stores. BindApp exposes the seven operations as "App".
 */
#include "application.h"

#include "alert/email_notifier.h"
#include "alert/email_template.h"
#include "alert/engine.h"
#include "alert/in_app_notifier.h"
#include "alert/webhook_notifier.h"
#include "app/app_dir.h"
#include "collector/collector.h"
#include "collector/sysinfo.h"
#include "config/setting.h"
#include "logger/logger.h"
#include "logger/startup.h"
#include "monitor/scheduler.h"
#include "monitor/task_manager.h"

void App::startup(shell::Context* context) {
  ctx.store(context);
  AppContext.store(context);

  alert::StartAlertEngine({std::make_shared<alert::InAppNotifier>(),
                           std::make_shared<alert::EmailNotifier>(),
                           std::make_shared<alert::URLNotifier>()});

  // CPU, per-core CPU, memory, network, disk, processes: the order in which
  // every run hands them to the pool.
  monitor::TaskManager* manager = monitor::InitMonitorTask(collector::NewAll());

  // Stored as read, 0 included: the scheduler reports an interval it cannot use.
  monitor::UpdateInterval(config::SettingsStore->GetUint32("frequency"));
  monitor::StartScheduledTasks(manager);
  // This is set last, so SaveConfig is accepted only once the scheduler is running and can pick up
  // a changed interval.
  started_.store(true);
}

utils::Result<codec::Value> App::GetSysInfo() {
  collector::SysInfo info = collector::GetSysInfo();
  codec::Value value = collector::ToValue(info);
  logger::MonitorLogger->Info("System Infox", {logger::Any("sysInfo", value)});
  return value;
}

utils::Result<codec::Value> App::GetConfig() { return config::SettingsStore->Listing(); }

utils::Status App::SaveConfig(const config::Setting& setting) {
  if (!started_.load()) return utils::Unexpected(kNotStartedError);
  logger::SystemLogger->Info("Config", {logger::Any("save dir========", config::ToValue(setting))});
  return config::SaveConfig(setting);
}

utils::Result<codec::Value> App::GetNotifyConfig() { return alert::gNotifyStore->Listing(); }

utils::Status App::SaveNotifyConfig(const alert::Notify& notify) {
  // The password and the robot's token stay out of the log.
  logger::SystemLogger->Info("SaveNotify",
                             {logger::Any("notify", alert::MaskSecrets(alert::ToValue(notify)))});
  return alert::SaveNotifyConfig(notify);
}

utils::Result<codec::Value> App::GetAlerts() {
  alert::AlertEngine* engine = alert::gAlertEngine.load();
  if (engine == nullptr)
    return alert::ToValue(alert::NewRuleNotifyType(std::nullopt, alert::RuleList{}));
  return alert::ToValue(engine->Rules());
}

utils::Status App::SaveAlert(const alert::RuleList& alert_list,
                             const std::optional<std::vector<std::string>>& notify_type) {
  // This save is gated on AppContext, which startup sets first, rather than on started_.
  if (AppContext.load() == nullptr) return utils::Unexpected(kNotStartedError);
  logger::SystemLogger->Info("Alert List",
                             {logger::Any("alertList", alert::ToValue(alert_list)),
                              logger::Strings("notifyType", notify_type.value_or(std::vector<std::string>{}))});
  return alert::SaveAlert(alert::NewRuleNotifyType(notify_type, alert_list));
}

std::shared_ptr<App> NewApp() { return std::make_shared<App>(); }

std::shared_ptr<shell::Bindings> BindApp(std::shared_ptr<App> app) {
  auto bound = std::make_shared<shell::Bindings>("App");
  // Each closure holds a copy of the shared_ptr, so the bindings keep the App alive.
  bound->Bind("GetSysInfo", [app] { return app->GetSysInfo(); });
  bound->Bind("GetConfig", [app] { return app->GetConfig(); });
  bound->Bind<config::Setting>("SaveConfig",
                               [app](const config::Setting& s) { return app->SaveConfig(s); });
  bound->Bind("GetNotifyConfig", [app] { return app->GetNotifyConfig(); });
  bound->Bind<alert::Notify>("SaveNotifyConfig",
                             [app](const alert::Notify& n) { return app->SaveNotifyConfig(n); });
  bound->Bind("GetAlerts", [app] { return app->GetAlerts(); });
  // The template arguments name the types of the two page arguments, matching the lambda's
  // parameters.
  bound->Bind<alert::RuleList, std::optional<std::vector<std::string>>>(
      "SaveAlert", [app](const alert::RuleList& list, const std::optional<std::vector<std::string>>& types) {
        return app->SaveAlert(list, types);
      });
  return bound;
}

