/*
 * Runs the alert engine: rules from the rules file are wrapped in alerts and indexed by metric
 * name, and each collected metric list is checked against the matching rule. A hit raises the
 * alert's consecutive count. Reaching the rule's threshold fires the alert, which starts one
 * detached thread per matching notifier and then resets the count. Rule changes come through the
 * Update/Replace calls under the engine's write lock, or as "saveAlert" deliveries that are
 * filtered by write generation under reload_mu_, so an older write is not applied over a newer
 * one. SendsInFlight is shared with the notifier threads and allows one running send per alert and
 * notifier pair.
 */
#include "alert/engine.h"

#include <algorithm>
#include <exception>
#include <set>
#include <string_view>
#include <thread>

#include "alert/expr/expression.h"
#include "logger/logger.h"

namespace alert {

// Set once by StartAlertEngine to a released engine that is never deleted, so a loaded non-null
// pointer stays valid for the life of the process.
std::atomic<AlertEngine*> gAlertEngine{nullptr};

// The (alert, notifier) pairs with a send running. A claimed pair is freed
// when its Slot is destroyed, at the end of the notifier thread.
class AlertEngine::SendsInFlight : public std::enable_shared_from_this<SendsInFlight> {
 public:
  // Owns one claimed pair. Freeing happens in the destructor, so dropping the slot by any path
  // (thread end, or a thread that failed to start) releases the pair.
  class Slot {
   public:
    Slot(std::shared_ptr<SendsInFlight> owner, std::shared_ptr<Alert> alert, std::shared_ptr<Notifier> notifier)
        : owner_(std::move(owner)), alert_(std::move(alert)), notifier_(std::move(notifier)) {}
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;
    // owner_ keeps the set alive, so this erase stays valid even after the engine that created the
    // set is gone.
    ~Slot() {
      std::lock_guard lock(owner_->mu_);
      owner_->running_.erase({alert_.get(), notifier_.get()});
    }

   private:
    std::shared_ptr<SendsInFlight> owner_;
    // Held so that no other alert or notifier takes their addresses while
    // the pair is claimed.
    std::shared_ptr<Alert> alert_;
    std::shared_ptr<Notifier> notifier_;
  };

  // Null when the pair's previous send is still running.
  std::unique_ptr<Slot> Claim(const std::shared_ptr<Alert>& alert, const std::shared_ptr<Notifier>& notifier) {
    std::lock_guard lock(mu_);
    // A false second means the pair is already in the set: its earlier send has not ended yet.
    if (!running_.emplace(alert.get(), notifier.get()).second) return nullptr;
    // shared_from_this needs the set to be owned by a shared_ptr; the engine constructor creates
    // it with make_shared.
    return std::make_unique<Slot>(shared_from_this(), alert, notifier);
  }

  std::size_t Count() const {
    std::lock_guard lock(mu_);
    return running_.size();
  }

 private:
  mutable std::mutex mu_;
  // Keyed by raw addresses. The slot's held shared_ptrs keep both objects alive, so no new object
  // can reuse an address while its pair is in the set.
  std::set<std::pair<const void*, const void*>> running_;
};

AlertEngine::AlertEngine()
    : NotifyType(std::vector<std::string>{"local"}), in_flight_(std::make_shared<SendsInFlight>()) {}

std::size_t AlertEngine::sendsInFlight() const { return in_flight_->Count(); }

std::unique_ptr<AlertEngine> NewAlertEngine() { return std::make_unique<AlertEngine>(); }

namespace {

// Keeps the order and count of the rules. A null rule still gets an alert, and each alert starts
// with a fresh idle state.
std::vector<std::shared_ptr<Alert>> newAlerts(const RuleList& rules) {
  std::vector<std::shared_ptr<Alert>> alerts;
  alerts.reserve(rules.size());
  for (const auto& rule : rules) {
    auto alert = std::make_shared<Alert>();
    alert->Rule = rule;
    alert->State = std::make_shared<AlertState>();
    alerts.push_back(std::move(alert));
  }
  return alerts;
}

// Skips null alerts, null rules and empty metric names. Example: rules A and B both named "cpu"
// give index {"cpu" → B}, so A is never evaluated.
std::map<std::string, std::shared_ptr<Alert>, std::less<>> indexByMetric(
    const std::vector<std::shared_ptr<Alert>>& alerts) {
  std::map<std::string, std::shared_ptr<Alert>, std::less<>> index;
  for (const auto& alert : alerts) {
    if (!alert || !alert->Rule || alert->Rule->MetricName.empty()) continue;
    index[alert->Rule->MetricName] = alert;  // a later rule for the name wins
  }
  return index;
}

}  // namespace

void AlertEngine::UpdateAlertRule(const RuleList& rules) { UpdateAlert(newAlerts(rules)); }

void AlertEngine::UpdateAlert(std::vector<std::shared_ptr<Alert>> alerts) {
  // The index is built before the lock is taken, so writers hold the lock only for the moves.
  auto index = indexByMetric(alerts);
  std::unique_lock lock(mutex_);
  AlertMap = std::move(index);
  Alerts = std::move(alerts);
}

void AlertEngine::UpdateAlertRuleType(std::optional<std::vector<std::string>> notify_type) {
  std::unique_lock lock(mutex_);
  NotifyType = std::move(notify_type);
}

void AlertEngine::UpdateNotifier(NotifierList notifiers) {
  std::unique_lock lock(mutex_);
  Notifiers = std::move(notifiers);
}

void AlertEngine::ReplaceRules(const RuleNotifyType& rules) {
  // An absent alert list installs no rules. The notify types are copied as held, so an absent list
  // stays absent, and then sendNotification matches no notifier.
  auto alerts = newAlerts(rules.Alerts.value_or(RuleList{}));
  auto index = indexByMetric(alerts);
  std::unique_lock lock(mutex_);
  AlertMap = std::move(index);
  Alerts = std::move(alerts);
  NotifyType = rules.NotifyType;
}

RuleNotifyType AlertEngine::Rules() const {
  std::shared_lock lock(mutex_);
  RuleList rules;
  rules.reserve(Alerts.size());
  // A null alert yields a null rule in its place, so the positions match Alerts.
  for (const auto& alert : Alerts) rules.push_back(alert ? alert->Rule : nullptr);
  return RuleNotifyType{NotifyType, std::move(rules)};
}

std::shared_ptr<Alert> AlertEngine::alertFor(std::string_view metric_name) const {
  std::shared_lock lock(mutex_);
  auto found = AlertMap.find(metric_name);
  return found == AlertMap.end() ? nullptr : found->second;
}

void AlertEngine::EvaluateMetric(const std::vector<metrics::Metric>& metrics) {
  // The read lock is held for the whole list, including sendNotification's reads of NotifyType and
  // Notifiers, so a rule or notifier update waits until the pass ends.
  std::shared_lock lock(mutex_);
  if (Alerts.empty()) return;
  for (const metrics::Metric& metric : metrics) {
    if (metric.Name.empty()) continue;
    auto found = AlertMap.find(metric.Name);
    if (found == AlertMap.end()) continue;
    const std::shared_ptr<Alert>& alert = found->second;
    if (!alert->Rule) {
      logger::SystemLogger->Error("Alert rule is nil", {logger::String("metricName", metric.Name)});
      continue;
    }
    // The expression is parsed again on every metric. A parse or evaluation failure only skips
    // this metric; the alert's count is left as it was.
    auto hit = evaluateRuleMetric(*alert->Rule, metric);
    if (!hit) {
      logger::SystemLogger->Error("Error evaluating rule", {logger::Err(hit.error())});
      continue;
    }
    std::unique_lock alert_lock(alert->mutex);
    // An alert installed without a state gets one here, because updateState and resetState
    // dereference it.
    if (!alert->State) alert->State = std::make_shared<AlertState>();
    updateState(alert, *hit);
    // Threshold 3 fires on the third consecutive hit. resetState then zeroes the count, so under
    // steady hits the next firing comes on hit six.
    if (alert->State->IsFiring.load()) {
      sendNotification(alert, metric);
      resetState(*alert);
    }
  }
}

void EvaluateMetric(const std::vector<metrics::Metric>& metrics) {
  AlertEngine* engine = gAlertEngine.load();
  if (engine == nullptr) {
    logger::SystemLogger->Error("AlertEngine is nil");
    return;
  }
  engine->EvaluateMetric(metrics);
}

utils::Result<bool> AlertEngine::evaluateRuleMetric(const AlertRule& rule,
                                                    const metrics::Metric& metric) const {
  // Every '$' is dropped, so "$cpu > 80" is evaluated as "cpu > 80", with "cpu" bound to the
  // metric's value. A name other than the metric's fails with a missing-parameter error.
  std::string expression = rule.Expression;
  std::erase(expression, '$');
  auto parsed = expr::Parse(expression);
  if (!parsed) return utils::Unexpected(parsed.error());
  auto result = parsed->Evaluate(expr::Parameters{{metric.Name, metric.Value}});
  if (!result) return utils::Unexpected(result.error());
  const codec::Value& value = *result;
  if (value.kind() == codec::Value::Kind::kBool) return value.AsBool();
  if (value.IsNumber()) return value.ToDouble() > 0;  // NaN is a miss
  // Text, nothing, lists and any other result kind count as a miss.
  return false;
}

void AlertEngine::updateState(const std::shared_ptr<Alert>& alert, bool hit) {
  if (!alert || !alert->State) {
    logger::SystemLogger->Error("Alert or AlertState is nil");
    return;
  }
  // A single miss breaks the run: the count goes back to 0 and firing is cleared.
  if (!hit) {
    alert->State->TriggerCount.store(0);
    alert->State->IsFiring.store(false);
    return;
  }
  updateTriggerCount(*alert);
}

void AlertEngine::updateTriggerCount(Alert& alert) {
  AlertState& state = *alert.State;
  // fetch_add returns the old count, so +1 gives the count that includes this hit. LastEvalTime is
  // only updated on a hit.
  const uint32_t count = state.TriggerCount.fetch_add(1) + 1;
  state.LastEvalTime = metrics::Now();
  // Only the low 32 bits of the threshold count: -1 never fires, 2^32 always.
  const auto threshold = static_cast<uint32_t>(alert.Rule ? alert.Rule->ThresholdCount : 0);
  // With threshold 0 any count passes, so each hit fires.
  if (count >= threshold && !state.IsFiring.load()) state.IsFiring.store(true);
}

void AlertEngine::resetState(Alert& alert) {
  // State must be non-null. EvaluateMetric creates it before calling.
  alert.State->IsFiring.store(false);
  alert.State->TriggerCount.store(0);
}

void AlertEngine::sendNotification(const std::shared_ptr<Alert>& alert, const metrics::Metric& metric) {
  const std::vector<std::string> no_types;
  // Without a notify-type list, no notifier type can match, so nothing is sent.
  const std::vector<std::string>& types = NotifyType ? *NotifyType : no_types;
  for (const auto& notifier : Notifiers) {
    if (!notifier) continue;
    const std::string type = notifier->Type();
    // Types are matched as exact text against each notifier's Type().
    if (std::find(types.begin(), types.end(), type) == types.end()) continue;
    auto slot = in_flight_->Claim(alert, notifier);
    if (!slot) {
      logger::SystemLogger->Warn("Notification skipped: the previous one is still being sent",
                                 {logger::String("alertName", alert->Rule ? alert->Rule->Name : std::string()),
                                  logger::String("notifyType", type)});
      continue;
    }
    try {
      // The slot is freed when the thread ends, or here when it cannot start.
      std::thread([slot = std::move(slot), notifier, alert, metric]() mutable {
        notifyTask(std::move(notifier), std::move(alert), std::move(metric));
      }).detach();
    } catch (const std::exception& e) {
      logger::SystemLogger->Error("Failed to send notification",
                                  {logger::Err(utils::Error(std::string("start notifier thread: ") + e.what()))});
    }
  }
}

void notifyTask(std::shared_ptr<Notifier> notifier, std::shared_ptr<Alert> alert,
                metrics::Metric metric) {
  // Every exception is caught here. One escaping a detached thread's function would end the
  // process.
  try {
    utils::Status st = notifier->Notify(alert, std::move(metric));
    if (!st) logger::SystemLogger->Error("Failed to send notification", {logger::Err(st.error())});
  } catch (const std::exception& e) {
    logger::SystemLogger->Error("Failed to send notification", {logger::Err(utils::Error(e.what()))});
  } catch (...) {
    logger::SystemLogger->Error("Failed to send notification",
                                {logger::Err(utils::Error("notifier failed with an unknown exception"))});
  }
}

void AlertEngine::markApplied(uint64_t generation) {
  std::lock_guard lock(reload_mu_);
  // max means a lower generation never moves the mark back.
  applied_write_ = std::max(applied_write_, generation);
}

void AlertEngine::applySavedRules(const std::string& text) {
  RuleNotifyType rules;
  // Decoding happens before reload_mu_ is taken, so a bad text fails without waiting on other
  // deliveries.
  if (utils::Status st = codec::DecodeText(text, rules, "RuleNotifyType"); !st) {
    logger::SystemLogger->Error("Error parsing alerts", {logger::Err(st.error())});
    return;
  }
  // Held through ReplaceRules, so the check and the update of applied_write_ cannot interleave
  // with another delivery. The lock order is reload_mu_ then the engine's mutex_.
  std::lock_guard lock(reload_mu_);
  // A delivery of an older write than the one applied would leave the
  // engine holding rules the file no longer holds.
  const uint64_t generation = rulesWriteGeneration(text);
  // Generation 0 means the write is unknown: it is always applied and does not move the mark.
  // Example: with 5 applied, generation 4 is dropped and 7 is applied and becomes the mark.
  if (generation != 0 && generation <= applied_write_) return;
  ReplaceRules(rules);
  if (generation != 0) applied_write_ = generation;
}

void onSaveAlert(const shell::Items& items) {
  AlertEngine* engine = gAlertEngine.load();
  // Deliveries before the engine is published are dropped. StartAlertEngine catches up on them
  // after subscribing.
  if (engine == nullptr) return;
  if (items.empty() || items.front().kind() != codec::Value::Kind::kString) {
    logger::SystemLogger->Error("Error parsing alerts",
                                {logger::Err(utils::Error("saveAlert: the event carries no rules file text"))});
    return;
  }
  engine->applySavedRules(items.front().AsString());
}

void StartAlertEngine(NotifierList notifiers) {
  shell::Context* ctx = AppContext.load();
  if (ctx == nullptr) {
    logger::SystemLogger->Error("AppContext is nil, cannot start alert engine");
    return;
  }
  // Writes up to here are in the file read below; a save between the read
  // and the subscription is caught up after subscribing.
  const uint64_t loaded_generation = latestRulesWrite().generation;
  RuleNotifyType rules;
  // A failed load is logged and the engine still starts, with a default-built rule set.
  if (auto loaded = loadAlerts()) {
    rules = std::move(*loaded);
  } else {
    logger::SystemLogger->Error("Error loading alerts", {logger::Err(loaded.error())});
  }

  auto engine = NewAlertEngine();
  engine->UpdateNotifier(std::move(notifiers));
  engine->ReplaceRules(rules);
  engine->markApplied(loaded_generation);
  // Released on purpose, because the listener and the collection run use the pointer without
  // ownership.
  AlertEngine* published = engine.release();  // lives as long as the process
  gAlertEngine.store(published);
  // Subscribing after the store ensures the listener finds the engine.
  shell::EventsOn(ctx, "saveAlert", onSaveAlert);

  RulesWrite latest = latestRulesWrite();
  // If the listener already applied this write, the generation check in applySavedRules drops the
  // repeat.
  if (latest.generation > loaded_generation) published->applySavedRules(latest.text);
}

}  // namespace alert
