// The webhook channel ("webhook"): a chat-robot text message posted as JSON
// to the "webhook_url" of the notification settings, read afresh at every
// send, and the robot's reply checked.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "alert/alert.h"
#include "alert/webhook_parse.h"
#include "codec/value.h"
#include "metrics/metric.h"
#include "utils/result.h"

namespace alert {

struct TextContent {
  std::string Content;  // "content"
};

// The request body: {"msgtype":"text","text":{"content":"..."}}.
struct DingTalkMessage {
  std::string MsgType;  // "msgtype": always "text"
  TextContent Text;     // "text"
};

codec::Value ToValue(const DingTalkMessage& message);

class URLNotifier final : public Notifier {
 public:
  utils::Status Notify(const std::shared_ptr<Alert>& alert, metrics::Metric metric) override;
  std::string Type() const override { return "webhook"; }
};

// The message text: seven lines, the rule's and the metric's values
// inserted unchanged.
std::string webhookText(const AlertRule& rule, const metrics::Metric& metric);

}  // namespace alert
