#include "alert/in_app_notifier.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/shell/events.h"
#include "utils/format.h"

namespace alert {

namespace {

// Rule and metric texts come from the user and the system (process names);
// a line feed or an escape sequence in them must not break or forge lines.
std::string escapeControls(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    switch (c) {
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\x%02x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out;
}

void writeAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // nothing to report to: standard output itself is gone
    }
    done += static_cast<size_t>(n);
  }
}

}  // namespace

std::string inAppLine(const AlertRule* rule, const metrics::Metric& metric) {
  const std::string body = utils::FormatV(rule ? ToValue(*rule) : codec::Value()) + " " +
                           utils::FormatV(metrics::ToValue(metric));
  return "In-app notification triggered for alert: " + escapeControls(body) + "\n";
}

utils::Status InAppNotifier::Notify(const std::shared_ptr<Alert>& alert, metrics::Metric metric) {
  const AlertRule* rule = alert ? alert->Rule.get() : nullptr;
  writeAll(STDOUT_FILENO, inAppLine(rule, metric));
  shell::EventsEmit(AppContext.load(), "AlertNotify",
                    {rule ? ToValue(*rule) : codec::Value(), metrics::ToValue(metric)});
  return utils::Ok();
}

}  // namespace alert
