// A rule's run-time record and the interface of a notification channel.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <string>

#include "alert/rule.h"
#include "codec/value.h"
#include "metrics/metric.h"
#include "utils/result.h"

namespace alert {

// A rule's consecutive-hit count and firing flag. LastEvalTime is changed
// under the owning Alert's lock.
struct AlertState {
  std::atomic<uint32_t> TriggerCount{0};           // "trigger_count"
  codec::Time LastEvalTime = codec::kZeroTime;     // "last_eval_time": latest hit
  std::atomic<bool> IsFiring{false};               // "is_firing"

  bool ShouldFire() const { return IsFiring.load(); }
};

// A rule paired with its state. The rule is never changed after loading (a
// reload builds new alerts), so notifier threads may read it freely.
struct Alert {
  std::shared_ptr<AlertRule> Rule;  // may be null
  std::shared_ptr<AlertState> State;
  // Serialises this alert's counting, firing and reset; taken after the
  // engine's lock.
  std::shared_mutex mutex;
};

// A notification channel. Notify runs on a thread of its own per firing,
// holding its own references to the channel and the alert.
class Notifier {
 public:
  virtual ~Notifier() = default;
  // `alert` and its rule are not null when the engine calls.
  virtual utils::Status Notify(const std::shared_ptr<Alert>& alert, metrics::Metric metric) = 0;
  // "local", "email" or "webhook": matched against the rules file's
  // "notify_type" list.
  virtual std::string Type() const = 0;
};

}  // namespace alert
