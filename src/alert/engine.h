// The alert engine: the rules in memory, indexed by metric name; evaluation
// of each sampled metric against its rule, consecutive-hit counting, and
// dispatch of a firing rule to the listed notifiers.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "alert/alert.h"
#include "alert/rule.h"
#include "alert/rw_lock.h"
#include "metrics/metric.h"
#include "platform/shell/events.h"
#include "utils/result.h"

namespace alert {

using NotifierList = std::vector<std::shared_ptr<Notifier>>;

class AlertEngine {
 public:
  AlertEngine();  // no rules, no notifiers, notify types ["local"]

  AlertEngine(const AlertEngine&) = delete;
  AlertEngine& operator=(const AlertEngine&) = delete;

  // Wraps every rule (null ones included) in a new idle alert and installs them.
  void UpdateAlertRule(const RuleList& rules);
  // Installs the alerts and rebuilds the index: for each metric name the
  // last alert in the list that names it.
  void UpdateAlert(std::vector<std::shared_ptr<Alert>> alerts);
  void UpdateAlertRuleType(std::optional<std::vector<std::string>> notify_type);
  void UpdateNotifier(NotifierList notifiers);

  // Installs a rules file's rules and notify types in one write-locked
  // section, so no reader sees the rules of one save with the types of
  // another.
  void ReplaceRules(const RuleNotifyType& rules);

  // Evaluates one collector's metric list under the engine's read lock;
  // each alert's counting, firing and reset under its own lock inside it.
  // Never blocks on a notifier: each runs on a thread of its own.
  void EvaluateMetric(const std::vector<metrics::Metric>& metrics);

  // The page's rule query: the rule of every alert in order ("alerts" is
  // never absent) and the notify-type list as held.
  RuleNotifyType Rules() const;

  // The alert evaluated for a metric name, or null.
  std::shared_ptr<Alert> alertFor(std::string_view metric_name) const;

  // Applies the rules file text a "saveAlert" delivery carries, unless a
  // later write of this process has already been applied.
  void applySavedRules(const std::string& text);
  // Marks the rules file writes up to `generation` as applied (start-up
  // loaded the file after them).
  void markApplied(uint64_t generation);

  // Internal steps, public for tests.
  utils::Result<bool> evaluateRuleMetric(const AlertRule& rule, const metrics::Metric& metric) const;
  void updateState(const std::shared_ptr<Alert>& alert, bool hit);
  void updateTriggerCount(Alert& alert);
  void resetState(Alert& alert);
  void sendNotification(const std::shared_ptr<Alert>& alert, const metrics::Metric& metric);

  // How many sends have started and not yet ended.
  std::size_t sendsInFlight() const;

  class SendsInFlight;

 private:
  void installLocked(const RuleList& rules);

  mutable RwLock mutex_;  // the four fields below
  std::vector<std::shared_ptr<Alert>> Alerts;
  std::map<std::string, std::shared_ptr<Alert>, std::less<>> AlertMap;
  std::optional<std::vector<std::string>> NotifyType;
  NotifierList Notifiers;

  // At most one send per alert and notifier runs at a time, so a peer that
  // is slow or silent holds one thread and one connection per pair, not one
  // per firing. Shared with the notifier threads, which may outlive the
  // engine.
  std::shared_ptr<SendsInFlight> in_flight_;

  std::mutex reload_mu_;       // one "saveAlert" delivery at a time
  uint64_t applied_write_ = 0;  // newest rules file write applied
};

std::unique_ptr<AlertEngine> NewAlertEngine();

// The running engine; null until start-up has finished. Never destroyed once set.
extern std::atomic<AlertEngine*> gAlertEngine;

// Loads the rules file, builds and publishes the engine with `notifiers`
// and subscribes it to "saveAlert". Without AppContext it logs
// "AppContext is nil, cannot start alert engine" and does nothing.
void StartAlertEngine(NotifierList notifiers);

// What the collection run calls: EvaluateMetric of gAlertEngine, or the
// record "AlertEngine is nil" while there is no engine.
void EvaluateMetric(const std::vector<metrics::Metric>& metrics);

// The "saveAlert" listener: one item, the rules file's text.
void onSaveAlert(const shell::Items& items);

// The body of a notifier thread.
void notifyTask(std::shared_ptr<Notifier> notifier, std::shared_ptr<Alert> alert,
                metrics::Metric metric);

}  // namespace alert
