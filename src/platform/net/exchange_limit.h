// The longest any one exchange with a peer may take: an HTTP request with
// its redirects and the reading of its reply, or an SMTP session from the
// TCP connection to the last reply. It holds whatever limit the caller set
// (a shorter one still applies), so a peer that never answers, or answers
// one byte at a time, cannot hold a thread and a socket for longer.
#pragma once

#include <chrono>

namespace net {

// 5 minutes, unless a test has set it shorter.
std::chrono::milliseconds ExchangeLimit();

// The caller's limit bounded by ExchangeLimit(); zero or less is no limit of
// the caller's own.
std::chrono::milliseconds BoundedLimit(std::chrono::milliseconds requested);

namespace testing {
// Test seam: replaces the 5 minutes so that tests can watch the limit cut an
// exchange in seconds. Zero or less restores the default.
void SetExchangeLimit(std::chrono::milliseconds limit);
}  // namespace testing

}  // namespace net
