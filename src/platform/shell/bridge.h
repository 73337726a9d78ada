// The bridge between the page and the back end, without GTK: the window
// context the start-up handler receives (shell::Context), the back end's
// event listeners, and the messages the page posts. The window (window.cpp)
// feeds it the page's messages and carries what it sends back to the page
// through a PageSink.
//
// Page messages are JSON texts, posted by the bridge scripts
// (bridge_ipc.js, bridge_runtime.js):
//   {"type":"call","id":N,"method":"GetConfig","args":[...]}
//   {"type":"emit","name":"theme-change","items":[...]}
//   {"type":"off","names":["a","b"]}     (the page removed all its listeners)
//   {"type":"drag"}                       (a press on a drag-style element)
//
// Event rules:
//  - Emit from the back end: every back-end listener of the name starts on a
//    thread of its own with the items unchanged; then the page gets the
//    items as one JSON list, unless they cannot be encoded;
//  - while a run of the name is open (Context::OpenRun), the page's share is
//    held and handed over in one delivery as the Context contract says;
//  - the sink gets deliveries in emit order, one at a time;
//  - an emit from the page reaches the back-end listeners (after the page's
//    own) with the items JSON-decoded: numbers as doubles, objects as maps;
//  - Off(name), from either side, removes every back-end listener of name;
//  - nothing is queued for the page beyond the end of a run.
// Every call runs on a thread of its own; its result goes back through the
// sink from that thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/shell/bindings.h"
#include "platform/shell/events.h"

namespace shell {

// One event on its way to the page: `items_json` is the encoder's JSON list
// of its items.
struct PageEvent {
  std::string name;
  std::string items_json;
};

// The text the page's runtime takes in one call: [[name, items], ...] in
// the batch's order, every piece written by the JSON encoder.
std::string EncodeEvents(const std::vector<PageEvent>& batch);

// What the bridge sends to the page. Called from any thread; the window
// hands the work to the main thread. The sink must not call back into the
// bridge: the bridge calls DeliverEvents under its delivery lock.
class PageSink {
 public:
  virtual ~PageSink() = default;
  // One call into the page with one or more events, never none; the page
  // dispatches them in this order.
  virtual void DeliverEvents(std::vector<PageEvent> batch) = 0;
  // Settles the page's call `id`: resolved with the JSON text `payload`, or
  // rejected with the error text `payload`.
  virtual void SettleCall(int64_t id, bool ok, std::string payload) = 0;
  // The page asks to move the window with the pointer (a drag-style press).
  virtual void BeginWindowDrag() = 0;
};

class Bridge final : public Context {
 public:
  Bridge(std::shared_ptr<const Bindings> bindings, PageSink* sink);

  void Emit(const std::string& name, const Items& items) override;
  std::function<void()> On(const std::string& name, Listener listener) override;
  void Off(const std::string& name) override;
  void OpenRun(const std::string& name) override;
  void CloseRun(const std::string& name) override;

  // One message the page posted. Malformed messages are dropped (with a
  // line on stderr); a call that names no method or carries no list of
  // arguments is rejected.
  void HandleMessage(std::string_view text);

  // The scripts the index page gets first in its head: the transport and
  // the page-facing runtime with this object's method names.
  std::vector<std::string> HeadScripts() const;

 private:
  void RunListeners(const std::string& name, const Items& items);
  // The page's copy of one event: held while a run of its name is open,
  // handed to the sink at once otherwise.
  void HoldOrDeliver(const std::string& name, const Items& items);
  void Call(int64_t id, std::string method, nlohmann::json args);

  std::shared_ptr<const Bindings> bindings_;
  PageSink* sink_;
  std::mutex mu_;
  uint64_t next_id_ = 0;
  std::map<std::string, std::vector<std::pair<uint64_t, std::shared_ptr<const Listener>>>> listeners_;

  // The page's share of the events of names with a run open. Held under
  // delivery_mu_, which also orders every call of the sink's DeliverEvents.
  struct Held {
    int open_runs = 0;
    std::vector<PageEvent> events;
  };
  // Hands `batch` to the sink unless it is empty. Needs delivery_mu_.
  void Deliver(std::vector<PageEvent> batch);

  std::mutex delivery_mu_;
  std::map<std::string, Held> held_;
};

// Starts `fn` on a detached thread of its own, catching whatever it throws.
// Returns false when no thread could be started.
bool RunDetached(std::function<void()> fn);

}  // namespace shell
