// Runs the first two start-up steps the way the program does and prints
// the folder record, so tests can watch stderr and the exit status.
//   startup_probe dirs      the folder step only
//   startup_probe all       the folder step, then the logging step and one record
//   startup_probe streams   as "all", then a line on stderr
// Like the program, it first makes sure the standard streams are open.
// CORVANTA_TEST_HOME stands in for the account's home folder.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/app_dir.h"
#include "app/std_streams.h"
#include "logger/startup.h"

int main(int argc, char** argv) {
  app::OpenStandardStreams();
  if (const char* home = std::getenv("CORVANTA_TEST_HOME")) {
    std::string h = home;
    app::SetHomeLookup([h]() -> utils::Result<std::string> { return h; });
  }
  std::string mode = argc > 1 ? argv[1] : "dirs";
  app::InitAppDirs();
  if (mode == "all" || mode == "streams") {
    logger::InitLoggers();
    logger::SystemLogger->Info("Application started successfully");
  }
  if (mode == "streams") std::fputs("a line on stderr\n", stderr);
  const app::AppDir& d = *app::AppDirs;
  std::printf("AppName=%s\nExecutableDir=%s\nConfigDir=%s\nCacheDir=%s\nDataDir=%s\nDesktopDir=%s\nLogsDir=%s\n",
              d.AppName.c_str(), d.ExecutableDir.c_str(), d.ConfigDir.c_str(), d.CacheDir.c_str(),
              d.DataDir.c_str(), d.DesktopDir.c_str(), d.LogsDir.c_str());
  return 0;
}
