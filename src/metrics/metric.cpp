/*
 * Implements the thread-safe label set and the building and JSON form of metric samples. Labels
 * guards a sorted map with a shared mutex: Get, MarshalJSON and FormatV take it shared, and the
 * writers take it exclusively. A Metric holds its labels by shared pointer. ToValue hands that
 * pointer to the encoder as a Marshaler, so the set's own MarshalJSON produces the labels' form.
 */
#include "metrics/metric.h"

#include <mutex>

#include "codec/json_reader.h"
#include "codec/json_writer.h"

namespace metrics {

// shared_from_this requires the set to be owned by a shared_ptr already, as NewLabels makes it.
std::shared_ptr<Labels> Labels::Put(const std::string& key, const std::string& value) {
  Set(key, value);
  return shared_from_this();
}

void Labels::Set(const std::string& key, const std::string& value) {
  std::unique_lock lock(mu_);
  m_[key] = value;
}

std::optional<std::string> Labels::Get(const std::string& key) const {
  std::shared_lock lock(mu_);
  auto it = m_.find(key);
  if (it == m_.end()) return std::nullopt;
  return it->second;
}

void Labels::Delete(const std::string& key) {
  std::unique_lock lock(mu_);
  m_.erase(key);
}

// Merges a JSON object into the set. Existing keys that the object does not name stay, and a JSON
// null input changes nothing. A null member stores an empty string, so {"a":null} sets "a" to "".
utils::Status Labels::UnmarshalAssistant(std::string_view data) {
  auto json = codec::Parse(data);
  if (!json) return utils::Unexpected(json.error());
  if (json->is_null()) return utils::Ok();
  if (!json->is_object())
    return utils::Unexpected("json: cannot unmarshal " + codec::detail::JsonKind(*json) +
                             " into value of type map[string]string");
  // Decoded whole before the set changes, so a bad member changes nothing.
  std::map<std::string, std::string> decoded;
  for (const auto& [key, value] : json->items()) {
    if (value.is_null()) {
      decoded[key];
      continue;
    }
    if (!value.is_string())
      return utils::Unexpected("json: cannot unmarshal " + codec::detail::JsonKind(value) +
                               " into value of type string");
    decoded[key] = value.get<std::string>();
  }
  // Taken only after decoding, so the parsing does not block readers.
  std::unique_lock lock(mu_);
  for (auto& [key, value] : decoded) m_[key] = std::move(value);
  return utils::Ok();
}

utils::Result<std::string> Labels::MarshalJSON() const {
  std::string out = "{";
  std::shared_lock lock(mu_);
  bool first = true;
  for (const auto& [key, value] : m_) {
    if (!first) out += ',';
    first = false;
    codec::AppendQuoted(out, key, /*escape_html=*/true);
    out += ':';
    codec::AppendQuoted(out, value, /*escape_html=*/true);
  }
  out += '}';
  return out;
}

std::string Labels::FormatV() const {
  std::string out = "map[";
  std::shared_lock lock(mu_);
  bool first = true;
  // Keys and values are written unquoted and unescaped: a:1 and b:"x y" give "map[a:1 b:x y]".
  for (const auto& [key, value] : m_) {
    if (!first) out += ' ';
    first = false;
    out += key;
    out += ':';
    out += value;
  }
  out += ']';
  return out;
}

std::shared_ptr<Labels> NewLabels() { return std::make_shared<Labels>(); }

Metric NewMetricValue(std::string name, codec::Value value, std::shared_ptr<Labels> labels) {
  Metric m;
  m.Timestamp = Now();
  m.Name = std::move(name);
  m.Value = std::move(value);
  m.Labels = std::move(labels);
  return m;
}

Metric NewMetricWithValues(std::string name, const std::vector<codec::Value>& values,
                           std::shared_ptr<Labels> labels) {
  Metric m;
  m.Values = values;
  m.Timestamp = Now();
  m.Name = std::move(name);
  m.Labels = std::move(labels);
  return m;
}

codec::Value ToValue(const Metric& metric) {
  codec::Value values;
  // An absent Values or Labels stays a null Value, so all five keys are always present, those two
  // as null.
  if (metric.Values) values = codec::Value(codec::Array(*metric.Values));
  codec::Value labels;
  if (metric.Labels) labels = codec::Value(std::shared_ptr<const codec::Marshaler>(metric.Labels));
  return codec::Value(codec::Members{
      {"timestamp", codec::Value(metric.Timestamp)},
      {"name", codec::Value(metric.Name)},
      {"value", metric.Value},
      {"values", std::move(values)},
      {"labels", std::move(labels)},
  });
}

codec::Value ToValue(const std::vector<Metric>& metrics) {
  codec::Array list;
  list.reserve(metrics.size());
  for (const auto& m : metrics) list.push_back(ToValue(m));
  return codec::Value(std::move(list));
}

codec::Time Now() {
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

}  // namespace metrics
