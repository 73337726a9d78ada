/*
 * Sends one alert as an HTML e-mail. Notify reads the SMTP settings and recipients from the
 * notification store at every call, connects, fills the message, and renders the body by running
 * the loaded e-mail template. lookup resolves the template's field chains from the alert, the
 * metric and two prepared texts. Without gNotifyStore, Notify fails before connecting; without
 * gAlertEmailTemplate, it fails only after the connection is made.
 */
#include "alert/email_notifier.h"

#include <algorithm>
#include <chrono>

#include "alert/email_template.h"
#include "alert/notify.h"
#include "codec/json_writer.h"
#include "logger/logger.h"
#include "platform/net/smtp_client.h"

namespace alert {
namespace {

// Resolves one field chain (segments without the leading dot, e.g. {"Alert","Rule","Name"}) with
// its call arguments. Only these resolve: Alert.Rule.<field>, Metric.Name/Value/Timestamp,
// Metric.Timestamp.Format, MetricJSON and CurrentTime. Anything else fails and names a segment.
// The path always has at least one segment, because SplitPath refuses empty chains.
utils::Result<codec::Value> lookup(const EmailTemplateData& data, const std::vector<std::string>& path,
                                   const TemplateArgs& args) {
  // For example, .Alert.Rule.Foo fails with "can't evaluate field Foo" (depth 2).
  auto no_field = [&](std::size_t depth) {
    return utils::Unexpected("can't evaluate field " + path[depth]);
  };
  if (path[0] == "Alert") {
    // A bare .Alert names depth 0; .Alert.X names X.
    if (path.size() == 1 || path[1] != "Rule") return no_field(path.size() == 1 ? 0 : 1);
    // Rule fields take no arguments and have no sub-fields; here the error names the last segment,
    // so .Alert.Rule.Name.X names X.
    if (path.size() != 3 || !args.empty()) return no_field(path.size() - 1);
    const AlertRule* rule = data.Alert.Rule.get();
    if (!rule) return utils::Unexpected("nil pointer evaluating .Alert.Rule");
    const std::string& f = path[2];
    if (f == "ID") return codec::Value(rule->ID);
    if (f == "Name") return codec::Value(rule->Name);
    if (f == "MetricName") return codec::Value(rule->MetricName);
    if (f == "Expression") return codec::Value(rule->Expression);
    if (f == "Enabled") return codec::Value(rule->Enabled);
    if (f == "Severity") return codec::Value(rule->Severity);
    if (f == "Operator") return codec::Value(rule->Operator);
    if (f == "Threshold") return codec::Value(rule->Threshold);
    if (f == "ThresholdCount") return codec::Value(rule->ThresholdCount);
    return no_field(2);
  }
  if (path[0] == "Metric") {
    // Plain fields resolve only without arguments; a Timestamp given arguments falls through to
    // the Format case or to an error.
    if (path.size() == 2 && args.empty()) {
      if (path[1] == "Name") return codec::Value(data.Metric.Name);
      if (path[1] == "Value") return data.Metric.Value;
      if (path[1] == "Timestamp") return codec::Value(data.Metric.Timestamp);
    }
    // Format accepts exactly one string argument equal to kTimeLayout, and the text comes from
    // FormatTimeLayout.
    if (path.size() == 3 && path[1] == "Timestamp" && path[2] == "Format") {
      if (args.size() != 1 || args[0].kind() != codec::Value::Kind::kString || args[0].AsString() != kTimeLayout)
        return utils::Unexpected("Format: only the layout \"" + std::string(kTimeLayout) + "\" is known");
      return codec::Value(FormatTimeLayout(data.Metric.Timestamp));
    }
    return no_field(path.size() - 1);
  }
  if (path.size() == 1 && args.empty()) {
    if (path[0] == "MetricJSON") return codec::Value(data.MetricJSON);
    if (path[0] == "CurrentTime") return codec::Value(data.CurrentTime);
  }
  return no_field(0);
}

// "email_timeout" in seconds; 0 or less (also when absent) is no limit of
// the settings' own. net::ExchangeLimit() bounds every session either way,
// so larger values only need to stay countable in milliseconds.
std::chrono::milliseconds timeoutSetting(const config::Store& store) {
  // Capping at a year of seconds keeps the millisecond count far inside 64 bits; negative settings
  // clamp to 0.
  constexpr int64_t kLongest = 365LL * 24 * 3600;
  return std::chrono::seconds(std::clamp<int64_t>(store.GetInt64("email_timeout"), 0, kLongest));
}

bool isSeparator(char c) { return c == ',' || c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

// Example: {"a@x, b@y", " "} gives a@x and b@y, and the second item adds nothing; an empty list,
// or only separators, gives {username}.
std::vector<std::string> emailRecipients(const std::vector<std::string>& email_to, const std::string& username) {
  std::vector<std::string> out;
  for (const auto& item : email_to) {
    std::size_t pos = 0;
    while (pos < item.size()) {
      while (pos < item.size() && isSeparator(item[pos])) ++pos;
      std::size_t end = pos;
      while (end < item.size() && !isSeparator(item[end])) ++end;
      if (end > pos) out.push_back(item.substr(pos, end - pos));
      pos = end;
    }
  }
  if (out.empty()) out.push_back(username);
  return out;
}

utils::Result<std::string> EmailNotifier::buildAlertEmailBody(const Alert& alert, const metrics::Metric& metric) {
  // The metric is encoded before the template runs, so a value that cannot be encoded fails here
  // first.
  auto json = codec::Marshal(metrics::ToValue(metric));
  if (!json) return utils::Unexpected(json.error());
  // CurrentTime is the build moment in local time, whole seconds.
  EmailTemplateData data{alert, metric, *json, FormatTimeLayout(std::chrono::time_point_cast<std::chrono::nanoseconds>(
                                                   std::chrono::system_clock::now()))};
  if (!gAlertEmailTemplate) return utils::Unexpected("the e-mail template is not loaded");
  return gAlertEmailTemplate->Execute(
      [&data](const std::vector<std::string>& path, const TemplateArgs& args) { return lookup(data, path, args); });
}

utils::Status EmailNotifier::Notify(const std::shared_ptr<Alert>& alert, metrics::Metric metric) {
  if (!gNotifyStore) return utils::Unexpected("the notification settings are not loaded");
  const config::Store& store = *gNotifyStore;

  // The settings are read afresh at each send, so edits apply to the next alert; one timeout
  // serves both connect and send.
  net::smtp::Config config;
  config.username = store.GetString("email_username");
  config.host = store.GetString("email_server");
  config.port = store.GetInt64("email_port");
  config.password = store.GetString("email_password");
  config.connect_timeout = timeoutSetting(store);
  config.send_timeout = timeoutSetting(store);
  config.helo_name = "localhost";

  auto client = net::smtp::Client::Connect(config);
  if (!client) {
    logger::SystemLogger->Error("Connect error", {logger::Err(client.error())});
    return utils::Unexpected(client.error());
  }

  net::mail::Message message;
  message.SetFrom("dorare<" + config.username + ">");
  for (const auto& to : emailRecipients(store.GetStrings("email_to"), config.username)) message.AddTo(to);

  auto body = buildAlertEmailBody(*alert, metric);
  if (!body) {
    logger::SystemLogger->Error("Build email template error", {logger::Err(body.error())});
    return utils::Unexpected(body.error());
  }
  // Not null: the Notifier contract guarantees a rule.
  const AlertRule& rule = *alert->Rule;
  message.SetSubject("[告警] " + rule.Severity + " - " + rule.Name);
  message.SetHTMLBody(std::move(*body));
  message.SetDate(std::chrono::system_clock::now());

  // A failed send is logged but still returns Ok, so callers see only connection and template
  // failures.
  if (auto sent = (*client)->Send(message); !sent) {
    logger::SystemLogger->Error("Send Email error", {logger::Err(sent.error())});
    return utils::Ok();
  }
  logger::SystemLogger->Info("Send Email success", {logger::Any("metric", metrics::ToValue(metric))});
  return utils::Ok();
}

}  // namespace alert
