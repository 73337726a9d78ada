#include "alert/webhook_notifier.h"

#include <chrono>
#include <cctype>
#include <cstring>

#include "alert/email_template.h"
#include "alert/notify.h"
#include "codec/json_reader.h"
#include "codec/json_writer.h"
#include "logger/logger.h"
#include "platform/net/http_client.h"
#include "utils/format.h"

namespace alert {
namespace {

// A robot's reply is a few hundred bytes; anything past this is not one.
constexpr std::size_t kMaxReplyBody = 1 << 20;

bool isHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

bool isHostChar(unsigned char c) {
  return std::isalnum(c) || c >= 0x80 || std::strchr("-._~!$&'()*+,;=:[]%", c) != nullptr;
}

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

utils::Status checkWebhookURL(std::string_view url) {
  auto fail = [url](const std::string& reason) {
    return utils::Unexpected("parse \"" + net::RedactURL(url) + "\": " + reason);
  };
  for (char c : url)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return fail("net/url: invalid control character in URL");
  if (url.empty()) return utils::Ok();
  if (url.front() == ':') return fail("missing protocol scheme");
  for (std::size_t i = 0; i < url.size(); ++i) {
    if (url[i] != '%') continue;
    if (i + 2 >= url.size() || !isHex(url[i + 1]) || !isHex(url[i + 2]))
      return fail("invalid URL escape \"" + std::string(url.substr(i, 3)) + "\"");
  }

  // A scheme is letters, digits, '+', '-' and '.' up to the first ':'.
  std::size_t colon = url.find(':');
  if (colon == std::string_view::npos || !std::isalpha(static_cast<unsigned char>(url.front()))) return utils::Ok();
  for (char c : url.substr(0, colon))
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return utils::Ok();
  std::string_view rest = url.substr(colon + 1);
  if (!rest.starts_with("//")) return utils::Ok();
  rest.remove_prefix(2);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);

  std::string_view host = authority, port;
  if (authority.starts_with("[")) {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return fail("missing ']' in host");
    host = authority.substr(0, close + 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty() && after.front() != ':') return fail("invalid port \"" + std::string(after) + "\" after host");
    port = after;
  } else if (auto c = authority.rfind(':'); c != std::string_view::npos) {
    host = authority.substr(0, c);
    port = authority.substr(c);
  }
  for (char c : port.substr(port.empty() ? 0 : 1))
    if (!std::isdigit(static_cast<unsigned char>(c))) return fail("invalid port \"" + std::string(port) + "\" after host");
  for (char c : host)
    if (!isHostChar(static_cast<unsigned char>(c)))
      return fail("invalid character \"" + std::string(1, c) + "\" in host name");
  return utils::Ok();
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
  // Zero or less: no limit of ours; the client's backstop still bounds it.
  if (timeout > 0) request.timeout = std::chrono::seconds(timeout);
  request.max_body = kMaxReplyBody;
  request.keep_reply_on_body_error = true;

  auto reply = net::Do(request);
  if (!reply) return utils::Unexpected("failed to send notification: " + reply.error().text);
  if (reply->status < 200 || reply->status > 299)
    return utils::Unexpected("notification endpoint returned status " + std::to_string(reply->status));
  if (!reply->body_error.empty()) {
    logger::SystemLogger->Warn("failed to read response body", {logger::Err(utils::Error(reply->body_error))});
    return utils::Ok();
  }

  auto parsed = codec::Parse(reply->body);
  if (!parsed || !(parsed->is_object() || parsed->is_null())) {
    utils::Error why = parsed ? utils::Error("the reply is a JSON " + std::string(parsed->type_name()) +
                                             ", not an object")
                              : parsed.error();
    logger::SystemLogger->Warn("failed to parse dingtalk response", {logger::Err(why)});
    return utils::Ok();
  }
  if (!parsed->is_object()) return utils::Ok();  // null: an object without keys
  auto errcode = parsed->find("errcode");
  if (errcode == parsed->end() || !errcode->is_number() || errcode->get<double>() == 0) return utils::Ok();
  auto errmsg = parsed->find("errmsg");
  codec::Value msg = errmsg == parsed->end() ? codec::Value() : codec::ToValue(*errmsg);
  return utils::Unexpected("dingtalk api error: " + utils::FormatV(msg));
}

}  // namespace alert
