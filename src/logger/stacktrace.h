// The "stacktrace" member of error and fatal records.
#pragma once

#include <chrono>
#include <string>

namespace logger::internal {

// The call stack of the calling thread from the logging call outward, one
// frame per entry as "<function>\n\t<file>:<line>", frames joined by "\n".
// The logger's own frames are left out. A frame without debug information
// still gives an entry: its symbol (or "??") and "<module>+0x<offset>".
std::string Stacktrace();

// The debug information read for a trace is kept while traces keep coming and
// let go once none has been made for `idle` (10 s unless set here).
void SetStacktraceIdle(std::chrono::milliseconds idle);
bool StacktraceSessionOpen();

}  // namespace logger::internal
