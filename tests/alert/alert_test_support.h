// The alerting tests' environment: a temporary data folder set as the
// application folders and a capturing application logger. The pieces shared
// with other suites come from tests/support.
#pragma once

#include "app/app_dir.h"
#include "logger/logger.h"
#include "platform/shell/events.h"
#include "support/capture_logger.h"
#include "support/file_util.h"
#include "support/temp_dir.h"
#include "support/test_context.h"

namespace alert_test {

// A data folder of the test's own as app::AppDirs, a capturing application
// logger, and no window context; everything restored afterwards.
class Environment {
 public:
  Environment() {
    dirs_.AppName = "Corvanta";
    dirs_.DataDir = dir_.path();
    saved_dirs_ = app::AppDirs;
    app::AppDirs = &dirs_;
    saved_logger_ = logger::SystemLogger;
    logger::SystemLogger = &log_;
  }
  ~Environment() {
    AppContext.store(nullptr);
    logger::SystemLogger = saved_logger_;
    app::AppDirs = saved_dirs_;
  }
  test_support::TempDir& dir() { return dir_; }
  test_support::CaptureLogger& log() { return log_; }
  app::AppDir& dirs() { return dirs_; }

 private:
  test_support::TempDir dir_;
  app::AppDir dirs_;
  test_support::CaptureLogger log_;
  const app::AppDir* saved_dirs_ = nullptr;
  logger::Logger* saved_logger_ = nullptr;
};

}  // namespace alert_test
