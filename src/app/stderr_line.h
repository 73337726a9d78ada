// The line that start-up writes to stderr when it cannot go on before the
// loggers exist: "2025/03/04 09:05:07 <message><error>\n" in local time.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

namespace app {

// "<YYYY/MM/DD HH:MM:SS> " + message + error + "\n" for the given time.
std::string StartupLine(std::time_t when, std::string_view message, std::string_view error);

// Writes StartupLine for now to stderr in one write and ends the process
// with status 1 without running exit handlers (nothing else has started).
[[noreturn]] void FailStartup(std::string_view message, std::string_view error);

}  // namespace app
