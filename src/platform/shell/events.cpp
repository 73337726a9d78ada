#include "platform/shell/events.h"

std::atomic<shell::Context*> AppContext{nullptr};

namespace shell {

void EventsEmit(Context* ctx, const std::string& name, const Items& items) {
  if (ctx != nullptr) ctx->Emit(name, items);
}

std::function<void()> EventsOn(Context* ctx, const std::string& name, Listener listener) {
  if (ctx == nullptr) return [] {};
  return ctx->On(name, std::move(listener));
}

}  // namespace shell
