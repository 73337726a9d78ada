// The webhook notifier's judgement of what it is handed from outside: the
// URL from the settings and the robot's reply. Pure functions, so that any
// bytes can be fed to them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "utils/result.h"

namespace alert {

// Whether `url` can be made into a request at all (RFC 3986): a scheme
// begins with a letter, and a reference without one may not hold ":" in its
// first segment. What it cannot reach (an empty URL, another scheme) fails
// later, at sending. The error names the URL without its query.
utils::Status checkWebhookURL(std::string_view url);

// What a reply that arrived means for the notification.
struct WebhookVerdict {
  std::optional<utils::Error> returned;  // what Notify returns; none: success
  std::string warning;                   // a warning for the application log, when not empty
  utils::Error why;                      // the warning's "error" field
};

// `status` and `body` as received; `body_error` says why the body could not
// be read to its end (empty: it was).
WebhookVerdict judgeWebhookReply(long status, std::string_view body, std::string_view body_error);

}  // namespace alert
