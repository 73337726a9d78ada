/*
 * Builds the local-time start-up error line and, on a fatal start-up failure, writes it straight
 * to descriptor 2 and ends the process.
 */
#include "app/stderr_line.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace app {

std::string StartupLine(std::time_t when, std::string_view message, std::string_view error) {
  std::tm tm{};
  localtime_r(&when, &tm);
  char stamp[80];
  // tm_year counts from 1900 and tm_mon from 0, hence the adjustments.
  std::snprintf(stamp, sizeof stamp, "%04d/%02d/%02d %02d:%02d:%02d ", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::string line = stamp;
  line += message;
  line += error;
  line += '\n';
  return line;
}

void FailStartup(std::string_view message, std::string_view error) {
  const std::string line = StartupLine(std::time(nullptr), message, error);
  size_t done = 0;
  while (done < line.size()) {
    // The loop continues after short writes and retries on EINTR. Any other failure, or a
    // zero-byte write, gives up silently.
    ssize_t n = ::write(STDERR_FILENO, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  std::fflush(stdout);
  ::_exit(1);
}

}  // namespace app
