// One sample: metrics::Metric, its shared label set metrics::Labels, and the
// JSON form in which metrics reach the page and the logs.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "codec/value.h"
#include "utils/result.h"

namespace metrics {

// A set of text labels, shared between metrics; safe for concurrent use.
// Its JSON form is an object with sorted keys in which '<', '>' and '&'
// appear as \u003c, \u003e and \u0026.
class Labels : public codec::Marshaler, public std::enable_shared_from_this<Labels> {
 public:
  // Sets a label and returns the same set, for chaining.
  std::shared_ptr<Labels> Put(const std::string& key, const std::string& value);
  void Set(const std::string& key, const std::string& value);
  std::optional<std::string> Get(const std::string& key) const;
  void Delete(const std::string& key);
  utils::Status UnmarshalAssistant(std::string_view data);

  utils::Result<std::string> MarshalJSON() const override;
  std::string FormatV() const override;  // "map[k:v ...]"

 private:
  mutable std::shared_mutex mu_;
  std::map<std::string, std::string> m_;
};

std::shared_ptr<Labels> NewLabels();

struct Metric {
  codec::Time Timestamp;
  std::string Name;
  codec::Value Value;                         // null when absent
  std::optional<std::vector<codec::Value>> Values;  // nullopt when absent
  std::shared_ptr<metrics::Labels> Labels;    // nullptr when absent
};

// Now, name, value, labels; Values absent.
Metric NewMetricValue(std::string name, codec::Value value, std::shared_ptr<Labels> labels);
// Copies every record (each already a Value object) in order; an empty input
// gives an empty list, never an absent one. The time stamp is taken after.
Metric NewMetricWithValues(std::string name, const std::vector<codec::Value>& values,
                           std::shared_ptr<Labels> labels);

// The five-key JSON form ("timestamp", "name", "value", "values", "labels").
codec::Value ToValue(const Metric& metric);
codec::Value ToValue(const std::vector<Metric>& metrics);  // an array

// The current wall-clock time at nanosecond precision.
codec::Time Now();

}  // namespace metrics
