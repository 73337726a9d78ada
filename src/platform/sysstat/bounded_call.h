// Calls that may block without end (statvfs on a stale network mount) run on
// helper threads, so the caller waits at most a bound. A call that overran
// keeps its helper until it returns; the caller decides what to do with
// whatever the call leaves behind.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

#include "utils/result.h"

namespace sysstat {

class BoundedCaller {
 public:
  // At most `max_helpers` helper threads exist at once; idle ones are reused.
  explicit BoundedCaller(size_t max_helpers = 32);

  // Runs `fn` on a helper and waits up to `limit` for it. `fn` must only
  // touch what it owns (it may outlive the call).
  utils::Status Run(std::chrono::milliseconds limit, std::function<void()> fn);

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

}  // namespace sysstat
