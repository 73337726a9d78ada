// The e-mail channel ("email"): an HTML message built from the template
// "alertEmail", sent through the SMTP client to the recipients of the
// notification settings, which it reads afresh at every send.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "alert/alert.h"
#include "metrics/metric.h"
#include "utils/result.h"

namespace alert {

// What the template sees.
struct EmailTemplateData {
  const alert::Alert& Alert;
  metrics::Metric Metric;
  std::string MetricJSON;   // the metric in compact JSON; the template does not use it
  std::string CurrentTime;  // local time of building, "2006-01-02 15:04:05"
};

class EmailNotifier final : public Notifier {
 public:
  // Connection and template failures are logged and returned; a failed
  // send is logged ("Send Email error") and not returned.
  utils::Status Notify(const std::shared_ptr<Alert>& alert, metrics::Metric metric) override;
  std::string Type() const override { return "email"; }

  // The HTML body: fails when the metric cannot be encoded (a value that is
  // not a finite number) or the template fails.
  static utils::Result<std::string> buildAlertEmailBody(const Alert& alert, const metrics::Metric& metric);
};

// The recipients of "email_to": its items split at commas and white space,
// empty pieces dropped; none at all sends to the account itself.
std::vector<std::string> emailRecipients(const std::vector<std::string>& email_to, const std::string& username);

}  // namespace alert
