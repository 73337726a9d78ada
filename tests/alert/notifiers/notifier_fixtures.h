// Alerts, metrics and settings for the notifier tests. Time stamps are
// written in the zone "CST-8" (set by the tests' main), so layouts are fixed.
#pragma once

#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>

#include "alert/alert.h"
#include "alert/notify.h"
#include "config/store.h"
#include "metrics/metric.h"

namespace notifier_test {

// 2026-03-01 09:30:15 +08:00
inline codec::Time SampleTime() {
  return codec::Time(std::chrono::seconds(1772328615) + std::chrono::milliseconds(250));
}

inline std::shared_ptr<alert::Alert> MakeAlert(alert::AlertRule rule) {
  auto a = std::make_shared<alert::Alert>();
  a->Rule = std::make_shared<alert::AlertRule>(std::move(rule));
  a->State = std::make_shared<alert::AlertState>();
  return a;
}

inline alert::AlertRule CpuRule() {
  alert::AlertRule r;
  r.ID = "1";
  r.Name = "Temp <x> & 'y' \"z\" +1";
  r.MetricName = "total_cpu_percent";
  r.Expression = "total_cpu_percent>80";
  r.Severity = "critical";
  r.Threshold = 80;
  r.ThresholdCount = 3;
  return r;
}

inline metrics::Metric MetricWith(codec::Value value) {
  metrics::Metric m;
  m.Timestamp = SampleTime();
  m.Name = "total_cpu_percent";
  m.Value = std::move(value);
  return m;
}

// A notification store of the test's own, installed as alert::gNotifyStore.
class NotifySettings {
 public:
  NotifySettings() : saved_(alert::gNotifyStore) { alert::gNotifyStore = &store_; }
  ~NotifySettings() { alert::gNotifyStore = saved_; }
  NotifySettings& Set(const std::string& key, codec::Value value) {
    store_.Set(key, std::move(value));
    return *this;
  }

 private:
  config::Store store_{0600};
  config::Store* saved_;
};

inline void UseFixedZone() {
  setenv("TZ", "CST-8", 1);
  tzset();
}

}  // namespace notifier_test
