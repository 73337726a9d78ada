// The start-up logging step: the log folder under $HOME and the two
// process-wide loggers. Runs once, right after the folder step and before
// every other part; before it, SystemLogger and MonitorLogger write nowhere.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "logger/logger.h"
#include "utils/result.h"

namespace logger {

// $HOME + "/Library/Application Support" joined with "Corvanta"; set by
// InitLoggers, never changed afterwards.
extern std::string& AppPath;

// AppPath, "logs" and `file` joined.
std::string GetLogPath(std::string_view file);

// Builds AppPath from HOME; an empty HOME ends the process with
// "Failed to get user config directory:$HOME is not defined".
std::string getAppPath();

// Creates the log folder (0755, with parents) when nothing is at `path`;
// a failed check is ignored, a failed creation ends the process with
// "Failed to create log path:<error>".
void initLogPath(const std::string& path);

// Whether something exists at `path`, whether it is a folder, and the
// error of a check that failed for another reason than absence.
struct PathState {
  bool exists = false;
  bool is_dir = false;
  utils::Status status;  // failed only when the check itself failed
};
PathState PathExists(const std::string& path);

// The application logger ("app.log" + stdout; failures to "error.log" +
// stdout) and the metric logger ("Corvanta.log" + stdout; failures to
// stderr). All files are opened at once; a file that cannot be opened fails
// with "open sink \"<path>\": open <path>: <reason>".
utils::Result<std::unique_ptr<Logger>> buildProductionLogger();
utils::Result<std::unique_ptr<Logger>> buildMonitorLogger();

// The whole step: AppPath, log folder, SystemLogger, then MonitorLogger.
// A failure writes the dated line to stderr and ends the process with 1.
void InitLoggers();

}  // namespace logger
