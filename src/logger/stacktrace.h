// The "stacktrace" member of error and fatal records.
#pragma once

#include <string>

namespace logger::internal {

// The call stack of the calling thread from the logging call outward, one
// frame per entry as "<function>\n\t<file>:<line>", frames joined by "\n".
// The logger's own frames are left out. A frame without debug information
// still gives an entry: its symbol (or "??") and "<module>+0x<offset>".
std::string Stacktrace();

}  // namespace logger::internal
