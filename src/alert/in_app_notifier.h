// The in-window channel ("local"): one line on standard output and the
// "AlertNotify" event with the rule and the metric, on which the page shows
// a notice.
#pragma once

#include <memory>
#include <string>

#include "alert/alert.h"

namespace alert {

class InAppNotifier final : public Notifier {
 public:
  // Never fails; without a window context only the line is written.
  utils::Status Notify(const std::shared_ptr<Alert>& alert, metrics::Metric metric) override;
  std::string Type() const override { return "local"; }
};

// The standard-output line, line feed included. Control characters in the
// rule's or the metric's texts are escaped so the line stays one line.
std::string inAppLine(const AlertRule* rule, const metrics::Metric& metric);

}  // namespace alert
