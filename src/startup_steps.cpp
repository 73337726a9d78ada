/*
 * Runs the start-up steps in a fixed order; the settings step reads app::AppDirs->DataDir, so the
 * folder step must come first.
 */
#include "startup_steps.h"

#include "alert/email_template.h"
#include "alert/notify.h"
#include "app/app_dir.h"
#include "config/setting.h"
#include "logger/startup.h"
#include "monitor/scheduler.h"

void RunStartupSteps() {
  app::InitAppDirs();
  logger::InitLoggers();
  alert::InitTemplateFuncs();
  alert::InitEmailTemplate();
  alert::LoadNotifyConfig();
  config::InitConfig(app::AppDirs->DataDir);
  monitor::UpdateInterval(1);
}
