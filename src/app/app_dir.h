// The application folders: where the settings files live (DataDir) and the
// other per-user folders, created at every start, plus the start-up step
// that fills the process-wide record app::AppDirs.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "utils/result.h"

namespace app {

// The folder record; only DataDir is read by the rest of the program.
struct AppDir {
  std::string AppName;
  std::string ExecutableDir;  // folder of the running executable, links resolved
  std::string ConfigDir;      // <home>/Library/Application Support/<name>
  std::string CacheDir;       // <home>/Library/Caches/<name>
  std::string DataDir;        // <home>/Library/Application Support/<name>/Data
  std::string DesktopDir;     // never filled
  std::string LogsDir;        // <home>/Library/Logs/<name>
};

// The process-wide record, set once by InitAppDirs and never changed;
// nullptr before that.
extern const AppDir* AppDirs;

// Determines and creates the folders for `name`. An empty name fails with
// "invalid argument" and creates nothing; otherwise the first failing step
// is returned unchanged (folders made by earlier steps stay).
utils::Result<AppDir> NewAppDirs(std::string_view name);

// The folder of the running executable as recorded at process start, with
// every symbolic link resolved.
utils::Result<std::string> getExecutableDir();

// Each returns its folder for the application name after creating it.
utils::Result<std::string> getUserConfigDir(std::string_view name);
utils::Result<std::string> getUserCacheDir(std::string_view name);
utils::Result<std::string> getUserDataDir(std::string_view name);
utils::Result<std::string> getUserLogsDir(std::string_view name);

// The start-up folder step: NewAppDirs("Corvanta") into AppDirs, then the
// removal of abandoned save temporaries of the settings files in DataDir
// (RemoveStaleSettingsTemporaries); on failure writes
// "<date> <time> Init path error<error>" to stderr and exits with 1.
void InitAppDirs();

// The home folder of the process's user from the account record (never
// from HOME).
utils::Result<std::string> AccountHomeDir();

// Test seams. The home lookup defaults to AccountHomeDir; the start paths
// default to /proc/self/exe and the working folder read when the process
// started (an absent executable path means none was recorded).
using HomeLookup = std::function<utils::Result<std::string>()>;
void SetHomeLookup(HomeLookup lookup);
void SetStartPaths(std::optional<std::string> executable, utils::Result<std::string> working_dir);

}  // namespace app
