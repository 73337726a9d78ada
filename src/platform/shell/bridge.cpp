/*
 * Carries messages between the page and the back end. HandleMessage parses the page's JSON posts
 * and dispatches calls, emits, removals and drags. Call runs a bound method on a detached thread
 * and settles it through the sink. Emit first routes the page's copy through HoldOrDeliver, which
 * holds it while a run of the name is open, and then starts each back-end listener on its own
 * thread. mu_ guards the listeners and their ids, while delivery_mu_ guards the held events and
 * orders every sink delivery.
 */
#include "platform/shell/bridge.h"

#include <cstdio>
#include <exception>
#include <thread>
#include <utility>

#include "codec/json_reader.h"
#include "codec/json_writer.h"
#include "platform/shell/file_tree.h"

namespace shell {

// Generated at build time from bridge_ipc.js and bridge_runtime.js.
const FileTree& BridgeScriptFiles();

namespace {

void Complain(std::string_view what) {
  std::fprintf(stderr, "corvanta: page message dropped: %.*s\n", static_cast<int>(what.size()),
               what.data());
}

}  // namespace

std::string EncodeEvents(const std::vector<PageEvent>& batch) {
  // The estimate is two brackets, plus for each event its name and items and 6 for its brackets,
  // comma, separator and quotes; for example name "a" with items "[1]" adds 1+3+6, for 12 in all.
  size_t size = 2;
  for (const auto& event : batch) size += event.name.size() + event.items_json.size() + 6;
  std::string text;
  text.reserve(size);
  text += '[';
  for (const auto& event : batch) {
    // A size past the opening '[' means an event was already written, so a comma goes before this
    // one.
    if (text.size() > 1) text += ',';
    text += '[';
    codec::AppendQuoted(text, event.name);
    text += ',';
    text += event.items_json;
    text += ']';
  }
  text += ']';
  return text;
}

bool RunDetached(std::function<void()> fn) {
  try {
    // The thread owns its copy of fn, and whatever fn throws is logged here, because an exception
    // escaping a thread function ends the process.
    std::thread([fn = std::move(fn)] {
      try {
        fn();
      } catch (const std::exception& e) {
        std::fprintf(stderr, "corvanta: uncaught exception on a bridge thread: %s\n", e.what());
      } catch (...) {
        std::fprintf(stderr, "corvanta: uncaught exception on a bridge thread\n");
      }
    }).detach();
    return true;
  } catch (...) {
    // std::thread throws std::system_error when no thread can be started, and that case is
    // reported as false.
    return false;
  }
}

Bridge::Bridge(std::shared_ptr<const Bindings> bindings, PageSink* sink)
    : bindings_(std::move(bindings)), sink_(sink) {}

void Bridge::RunListeners(const std::string& name, const Items& items) {
  // Listeners are copied out under mu_ so the lock is not held while threads start; the shared_ptr
  // keeps each one alive even if it is removed meanwhile.
  std::vector<std::shared_ptr<const Listener>> run;
  {
    std::lock_guard lock(mu_);
    auto it = listeners_.find(name);
    if (it == listeners_.end()) return;
    for (const auto& [id, listener] : it->second) run.push_back(listener);
  }
  for (auto& listener : run) {
    // Each thread captures its own copy of items, because the caller's reference need not outlive
    // this call.
    if (!RunDetached([listener, items] { (*listener)(items); }))
      std::fprintf(stderr, "corvanta: no thread for a listener of %s\n", name.c_str());
  }
}

void Bridge::Emit(const std::string& name, const Items& items) {
  // The page's copy is placed first, so a listener that has heard an event
  // knows the page holds it, in the order events were emitted.
  HoldOrDeliver(name, items);
  RunListeners(name, items);
}

void Bridge::HoldOrDeliver(const std::string& name, const Items& items) {
  // When encoding fails (for example on a NaN item), only the page's copy is dropped; Emit still
  // runs the back-end listeners.
  auto encoded = codec::Marshal(codec::Value(codec::Array(items.begin(), items.end())));
  if (!encoded) return;
  std::lock_guard lock(delivery_mu_);
  auto it = held_.find(name);
  // An entry in held_ exists only while at least one run of the name is open, so its presence
  // alone decides whether the event is held.
  if (it != held_.end()) {
    it->second.events.push_back({name, std::move(*encoded)});
    return;
  }
  std::vector<PageEvent> one;
  one.push_back({name, std::move(*encoded)});
  // This is delivered under delivery_mu_, so concurrent emits reach the sink one at a time, in the
  // order they took the lock.
  Deliver(std::move(one));
}

void Bridge::Deliver(std::vector<PageEvent> batch) {
  if (!batch.empty()) sink_->DeliverEvents(std::move(batch));
}

void Bridge::OpenRun(const std::string& name) {
  std::lock_guard lock(delivery_mu_);
  // operator[] creates the entry on the first open run; for example, two overlapping runs give
  // open_runs 2, and only the second CloseRun erases the entry.
  Held& held = held_[name];
  ++held.open_runs;
  // What a run still open from before has emitted goes out now rather than
  // waiting for that run's end as well as this one's.
  Deliver(std::exchange(held.events, {}));
}

void Bridge::CloseRun(const std::string& name) {
  std::lock_guard lock(delivery_mu_);
  auto it = held_.find(name);
  if (it == held_.end()) return;  // no run of this name is open
  std::vector<PageEvent> batch = std::exchange(it->second.events, {});
  // Counted down before the sink is called, so a failing sink cannot leave
  // the name held for good.
  if (--it->second.open_runs == 0) held_.erase(it);
  Deliver(std::move(batch));
}

std::function<void()> Bridge::On(const std::string& name, Listener listener) {
  std::lock_guard lock(mu_);
  // Ids start at 1 and mark this one subscription, so the remover deletes only it, even when the
  // same function was subscribed twice.
  uint64_t id = ++next_id_;
  listeners_[name].emplace_back(id, std::make_shared<const Listener>(std::move(listener)));
  // The remover captures this, so it needs the bridge alive; it does nothing once Off has removed
  // the name, and it leaves later subscriptions with other ids in place.
  return [this, name, id] {
    std::lock_guard lock(mu_);
    auto it = listeners_.find(name);
    if (it == listeners_.end()) return;
    std::erase_if(it->second, [id](const auto& entry) { return entry.first == id; });
    if (it->second.empty()) listeners_.erase(it);
  };
}

void Bridge::Off(const std::string& name) {
  std::lock_guard lock(mu_);
  listeners_.erase(name);
}

void Bridge::Call(int64_t id, std::string method, nlohmann::json args) {
  bool started = RunDetached([this, id, method, args = std::move(args)] {
    // With no bindings, every call rejects with the same text instead of running.
    auto result = bindings_ ? bindings_->Invoke(method, args)
                            : utils::Result<std::string>(utils::Unexpected("no object is bound"));
    if (result)
      sink_->SettleCall(id, true, std::move(*result));
    else
      sink_->SettleCall(id, false, result.error().text);
  });
  // When no thread starts, the call is rejected at once from the caller's thread, so the page's
  // promise still settles.
  if (!started) sink_->SettleCall(id, false, "no thread could be started for " + method);
}

void Bridge::HandleMessage(std::string_view text) {
  auto parsed = codec::Parse(text);
  // A malformed message has no id to reject, so it is only logged.
  if (!parsed) return Complain(parsed.error().text);
  const nlohmann::json& msg = *parsed;
  if (!msg.is_object() || !msg.contains("type") || !msg["type"].is_string())
    return Complain("no type");
  const std::string type = msg["type"].get<std::string>();

  if (type == "call") {
    if (!msg.contains("id") || !msg["id"].is_number_integer()) return Complain("call without id");
    int64_t id = msg["id"].get<int64_t>();
    // From here the id is known, so each fault rejects the call instead of dropping the message.
    if (!msg.contains("method") || !msg["method"].is_string())
      return sink_->SettleCall(id, false, "a call must name a method");
    nlohmann::json args = msg.contains("args") ? msg["args"] : nlohmann::json::array();
    // Missing or null args mean no arguments; any other non-list gets the same prefix as
    // argument-decoding errors.
    if (args.is_null()) args = nlohmann::json::array();
    if (!args.is_array())
      return sink_->SettleCall(id, false, std::string(kArgsErrorPrefix) + "arguments are not a list");
    return Call(id, msg["method"].get<std::string>(), std::move(args));
  }
  if (type == "emit") {
    if (!msg.contains("name") || !msg["name"].is_string()) return Complain("emit without name");
    Items items;
    if (msg.contains("items") && msg["items"].is_array())
      for (const auto& item : msg["items"]) items.push_back(codec::ToValue(item));
    // A page emit goes only to the back-end listeners, and no run holds it.
    return RunListeners(msg["name"].get<std::string>(), items);
  }
  if (type == "off") {
    if (!msg.contains("names") || !msg["names"].is_array()) return Complain("off without names");
    for (const auto& name : msg["names"])
      if (name.is_string()) Off(name.get<std::string>());
    return;
  }
  if (type == "drag") return sink_->BeginWindowDrag();
  Complain("unknown type " + type);
}

std::vector<std::string> Bridge::HeadScripts() const {
  const FileTree& files = BridgeScriptFiles();
  std::vector<std::string> scripts;
  if (const auto* ipc = files.Find("bridge_ipc.js")) scripts.emplace_back(*ipc);
  if (const auto* runtime = files.Find("bridge_runtime.js")) {
    // The runtime is a function expression taking the object's name and
    // its method names; both are ours, encoded by the JSON writer.
    codec::Array methods;
    // With nothing bound, the runtime gets an empty method list and the object name App.
    for (const auto& m : bindings_ ? bindings_->Methods() : std::vector<std::string>{})
      methods.emplace_back(m);
    std::string object = bindings_ ? bindings_->object() : "App";
    auto names = codec::Marshal(codec::Value(std::move(methods)));
    auto quoted = codec::Marshal(codec::Value(object));
    // The runtime's function expression is called with the two JSON-encoded values; the literals
    // are used only if encoding fails.
    scripts.push_back(std::string(*runtime) + "(" + (quoted ? *quoted : "\"App\"") + ", " +
                      (names ? *names : "[]") + ");");
  }
  return scripts;
}

}  // namespace shell
