/*
 * Keeps the process-wide limit as an atomic millisecond count, five minutes by default, so any
 * thread can read it while a test replaces it; BoundedLimit clamps a caller's positive request to
 * it.
 */
#include "platform/net/exchange_limit.h"

#include <algorithm>
#include <atomic>

namespace net {
namespace {

constexpr std::chrono::milliseconds kDefaultLimit = std::chrono::minutes(5);
std::atomic<std::chrono::milliseconds::rep> g_limit_ms{kDefaultLimit.count()};

}  // namespace

std::chrono::milliseconds ExchangeLimit() { return std::chrono::milliseconds(g_limit_ms.load()); }

std::chrono::milliseconds BoundedLimit(std::chrono::milliseconds requested) {
  const auto limit = ExchangeLimit();
  // A request of 0 yields the whole limit; 10 s against 5 min stays 10 s.
  return requested > std::chrono::milliseconds::zero() ? std::min(requested, limit) : limit;
}

namespace testing {
void SetExchangeLimit(std::chrono::milliseconds limit) {
  g_limit_ms.store(limit > std::chrono::milliseconds::zero() ? limit.count() : kDefaultLimit.count());
}
}  // namespace testing

}  // namespace net
