#include "alert/webhook_notifier.h"

#include <algorithm>
#include <chrono>

#include "alert/email_template.h"
#include "alert/notify.h"
#include "codec/json_writer.h"
#include "logger/logger.h"
#include "platform/net/http_client.h"
#include "utils/format.h"

namespace alert {
namespace {

// A robot's reply is a few hundred bytes; anything past this is not one.
constexpr std::size_t kMaxReplyBody = 1 << 20;
// A year: beyond every exchange's own limit, and safe to count in milliseconds.
constexpr int64_t kLongestTimeout = 365LL * 24 * 3600;

}  // namespace

codec::Value ToValue(const DingTalkMessage& message) {
  return codec::Value(codec::Members{
      {"msgtype", codec::Value(message.MsgType)},
      {"text", codec::Value(codec::Members{{"content", codec::Value(message.Text.Content)}})},
  });
}

std::string webhookText(const AlertRule& rule, const metrics::Metric& metric) {
  return "告警通知\n告警名称: " + rule.Name + "\n告警级别: " + rule.Severity + "\n指标: " + rule.MetricName +
         "\n当前值: " + utils::FormatV(metric.Value) + "\n时间: " + FormatTimeLayout(metric.Timestamp) +
         "\n表达式: " + rule.Expression;
}

utils::Status URLNotifier::Notify(const std::shared_ptr<Alert>& alert, metrics::Metric metric) {
  if (!gNotifyStore) return utils::Unexpected("the notification settings are not loaded");
  const std::string url = gNotifyStore->GetString("webhook_url");
  const int64_t timeout = gNotifyStore->GetInt64("webhook_timeout");

  DingTalkMessage message{"text", TextContent{webhookText(*alert->Rule, metric)}};
  auto body = codec::Marshal(ToValue(message));
  if (!body) {
    logger::SystemLogger->Error("failed to marshal dingtalk message", {logger::Err(body.error())});
    return utils::Unexpected(body.error());
  }

  if (auto valid = checkWebhookURL(url); !valid) {
    logger::MonitorLogger->Error("failed to create request: %v", {logger::Err(valid.error())});
    return valid;
  }

  net::HttpRequest request;
  request.method = "POST";
  request.url = url;
  request.headers = {"Content-Type: application/json"};
  request.body = std::move(*body);
  // Zero or less: no limit of the settings' own; net::ExchangeLimit() bounds
  // the exchange either way, so larger values only need to stay countable.
  if (timeout > 0) request.timeout = std::chrono::seconds(std::min<int64_t>(timeout, kLongestTimeout));
  request.max_body = kMaxReplyBody;
  request.keep_reply_on_body_error = true;

  auto reply = net::Do(request);
  if (!reply) return utils::Unexpected("failed to send notification: " + reply.error().text);
  WebhookVerdict verdict = judgeWebhookReply(reply->status, reply->body, reply->body_error);
  if (!verdict.warning.empty()) logger::SystemLogger->Warn(verdict.warning, {logger::Err(verdict.why)});
  if (verdict.returned) return utils::Unexpected(std::move(*verdict.returned));
  return utils::Ok();
}

}  // namespace alert
