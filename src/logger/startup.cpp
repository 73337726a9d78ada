/*
 * Sets up the application folder and the two process-wide loggers at start-up. InitLoggers reads
 * HOME into AppPath first, because the log folder and every log file path are built from it. It
 * then makes sure the logs folder exists and opens the file sinks through OpenSink. Any failure
 * ends the process through FailStartup.
 */
#include "logger/startup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cerrno>
#include <cstdlib>

#include "app/path.h"
#include "app/stderr_line.h"
#include "logger/json_logger.h"

namespace logger {

// Never destroyed: records may still be written while the process ends.
std::string& AppPath = *new std::string;

namespace {

// Opens one log file for appending and creates it when absent; the 0666 mode is still reduced by
// the process umask. The returned Output holds the descriptor.
utils::Result<Output> OpenSink(const std::string& path) {
  // Close-on-exec so that no child process inherits the log files.
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0)
    return utils::Unexpected("open sink \"" + path + "\": " + app::PathError("open", path, errno).text);
  return Output{fd, path, true};
}

}  // namespace

std::string GetLogPath(std::string_view file) { return app::JoinPath({AppPath, "logs", file}); }

std::string getAppPath() {
  const char* home = std::getenv("HOME");
  // An unset HOME and an empty one are treated alike: both end the process.
  if (home == nullptr || *home == '\0')
    app::FailStartup("Failed to get user config directory:", "$HOME is not defined");
  return app::JoinPath({std::string(home) + "/Library/Application Support", "Corvanta"});
}

PathState PathExists(const std::string& path) {
  PathState state;
  struct stat st;
  // Absence (ENOENT) is not an error: it leaves exists false and status successful, which is the
  // case in which initLogPath creates the folder.
  if (::stat(path.c_str(), &st) == 0) {
    state.exists = true;
    state.is_dir = S_ISDIR(st.st_mode);
  } else if (errno != ENOENT) {
    state.status = utils::Unexpected(app::PathError("stat", path, errno));
  }
  return state;
}

void initLogPath(const std::string& path) {
  PathState state = PathExists(path);
  // Something in the way, or a check that failed: building the loggers
  // will report what is wrong.
  if (state.exists || !state.status) return;
  if (auto made = app::MkdirAll(path, 0755); !made)
    app::FailStartup("Failed to create log path:", made.error().text);
}

utils::Result<std::unique_ptr<Logger>> buildProductionLogger() {
  auto log = OpenSink(GetLogPath("app.log"));
  if (!log) return utils::Unexpected(log.error());
  auto errors = OpenSink(GetLogPath("error.log"));
  // The first sink is already open by now, so its descriptor is closed before the failure is
  // returned.
  if (!errors) {
    ::close(log->fd);
    return utils::Unexpected(errors.error());
  }
  Options options;
  options.time_key = "ts";
  options.caller = true;
  options.outputs = {*log, StdoutOutput()};
  options.failure_outputs = {*errors, StdoutOutput()};
  return std::unique_ptr<Logger>(new JsonLogger(std::move(options)));
}

utils::Result<std::unique_ptr<Logger>> buildMonitorLogger() {
  auto log = OpenSink(GetLogPath("Corvanta.log"));
  if (!log) return utils::Unexpected(log.error());
  Options options;
  options.time_key = "time";
  options.time_with_offset = true;
  options.caller = false;
  options.outputs = {*log, StdoutOutput()};
  options.failure_outputs = {StderrOutput()};
  return std::unique_ptr<Logger>(new JsonLogger(std::move(options)));
}

void InitLoggers() {
  // A closed standard output must be a reported write error, not the end
  // of the process.
  std::signal(SIGPIPE, SIG_IGN);
  // Must come first: the folder path below and every GetLogPath call read AppPath.
  AppPath = getAppPath();
  initLogPath(app::JoinPath({AppPath, "logs"}));
  auto system = buildProductionLogger();
  if (!system) app::FailStartup("Failed to build system logger:", system.error().text);
  // Released from the unique_ptr so the logger outlives main and stays usable while the process
  // ends.
  SystemLogger = system->release();  // never destroyed
  auto monitor = buildMonitorLogger();
  if (!monitor) app::FailStartup("Failed to build monitor logger:", monitor.error().text);
  MonitorLogger = monitor->release();
}

}  // namespace logger
