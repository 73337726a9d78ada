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

  // A run of events of `name` that the page takes in one delivery. Between
  // OpenRun and the matching CloseRun, every Emit of `name` still starts the
  // back-end listeners at once, but its page delivery is held; CloseRun
  // hands all that is held for `name` to the page in one delivery, in emit
  // order, and a run that held nothing makes no delivery. Other names are
  // never held.
  //
  // Runs of one name may overlap. Emit order is kept across them, and no
  // delivery waits for more than one run: OpenRun first hands over what is
  // already held (a run still going from before), and every CloseRun hands
  // over all that is held at that moment, other open runs' events included.
  // So a run's events take more than one delivery only while runs overlap.
  //
  // The defaults hold nothing: a context that does not batch delivers each
  // event at once.
  virtual void OpenRun(const std::string& name) { (void)name; }
  virtual void CloseRun(const std::string& name) { (void)name; }
};

// Helpers that tolerate a null context.
void EventsEmit(Context* ctx, const std::string& name, const Items& items);
std::function<void()> EventsOn(Context* ctx, const std::string& name, Listener listener);

// Keeps a run of `name` open for as long as it lives (see Context::OpenRun);
// also closes it while an exception unwinds. Does nothing with no context.
class EventRun {
 public:
  EventRun(Context* ctx, std::string name);
  ~EventRun();
  EventRun(const EventRun&) = delete;
  EventRun& operator=(const EventRun&) = delete;

 private:
  Context* ctx_;
  std::string name_;
};

}  // namespace shell

// The window context, set by the start-up handler; null until then.
extern std::atomic<shell::Context*> AppContext;
