// A window context for tests without a window.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/shell/events.h"

namespace test_support {

// Records every emission; back-end listeners each run on a thread of their
// own with the items, like the shell's, and Drain waits for them.
class TestContext final : public shell::Context {
 public:
  struct Emitted {
    std::string name;
    shell::Items items;
  };
  ~TestContext() override { Drain(); }

  void Emit(const std::string& name, const shell::Items& items) override {
    std::vector<shell::Listener> listeners;
    std::function<void()> delay;
    {
      std::lock_guard lock(mu_);
      emitted_.push_back({name, items});
      auto it = listeners_.find(name);
      if (it != listeners_.end()) listeners = it->second;
      delay = delay_;
    }
    for (auto& listener : listeners) {
      std::thread t([listener, items, delay] {
        if (delay) delay();
        listener(items);
      });
      std::lock_guard lock(mu_);
      threads_.push_back(std::move(t));
    }
  }
  std::function<void()> On(const std::string& name, shell::Listener listener) override {
    std::lock_guard lock(mu_);
    listeners_[name].push_back(std::move(listener));
    return [] {};
  }
  void Off(const std::string& name) override {
    std::lock_guard lock(mu_);
    listeners_.erase(name);
  }

  // Runs before each listener call, on the listener's thread.
  void SetListenerDelay(std::function<void()> delay) {
    std::lock_guard lock(mu_);
    delay_ = std::move(delay);
  }

  // Joins the listener threads, also those started meanwhile.
  void Drain() {
    for (;;) {
      std::vector<std::thread> threads;
      {
        std::lock_guard lock(mu_);
        threads.swap(threads_);
      }
      if (threads.empty()) return;
      for (auto& t : threads) t.join();
    }
  }
  std::vector<Emitted> Events(const std::string& name) const {
    std::lock_guard lock(mu_);
    std::vector<Emitted> out;
    for (const auto& e : emitted_)
      if (e.name == name) out.push_back(e);
    return out;
  }
  size_t Listeners(const std::string& name) const {
    std::lock_guard lock(mu_);
    auto it = listeners_.find(name);
    return it == listeners_.end() ? 0 : it->second.size();
  }

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::vector<shell::Listener>> listeners_;
  std::vector<Emitted> emitted_;
  std::vector<std::thread> threads_;
  std::function<void()> delay_;
};

}  // namespace test_support
