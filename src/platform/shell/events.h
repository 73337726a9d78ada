// The window context and its named events, as the back end sees them. The
// GTK shell implements Context; tests use an in-process one.
//
// Rules the implementation keeps:
//  - Emit from the back end: back-end listeners each on a thread of their
//    own with the items unchanged, then the page's listeners newest first;
//    nothing reaches the page when the items cannot be encoded as JSON.
//  - Nothing is queued: an event with no listener is lost.
//  - Every operation with no context (before the window exists) is a no-op.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "codec/value.h"

namespace shell {

using Items = std::vector<codec::Value>;
using Listener = std::function<void(const Items&)>;

class Context {
 public:
  virtual ~Context() = default;
  virtual void Emit(const std::string& name, const Items& items) = 0;
  // Subscribes a back-end listener; returns a function that unsubscribes it.
  virtual std::function<void()> On(const std::string& name, Listener listener) = 0;
  virtual void Off(const std::string& name) = 0;
};

// Helpers that tolerate a null context.
void EventsEmit(Context* ctx, const std::string& name, const Items& items);
std::function<void()> EventsOn(Context* ctx, const std::string& name, Listener listener);

}  // namespace shell

// The window context, set by the start-up handler; null until then.
extern std::atomic<shell::Context*> AppContext;
