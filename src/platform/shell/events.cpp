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

EventRun::EventRun(Context* ctx, std::string name) : ctx_(ctx), name_(std::move(name)) {
  if (ctx_ != nullptr) ctx_->OpenRun(name_);
}

EventRun::~EventRun() {
  if (ctx_ == nullptr) return;
  // Only running out of memory can throw here; ending the process from a
  // destructor would be worse than losing that delivery.
  try {
    ctx_->CloseRun(name_);
  } catch (...) {
  }
}

}  // namespace shell
