// The strict record decoder, over nlohmann's parser. Reading rules:
//  - member names match without regard to letter case (an exact match wins);
//  - members the record does not define are ignored;
//  - an absent or null member leaves the field at its zero value;
//  - a member of the wrong kind fails with a clear reason naming the field;
//  - integers are range-checked against the field's type.
//
// A record type T is decodable when a function
//     utils::Status DecodeRecord(codec::ObjectReader& in, T& out);
// is visible by argument-dependent lookup; it calls in.Field(...) once per
// field, in declaration order, and returns in.status().
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "codec/value.h"
#include "utils/result.h"

namespace codec {

// Bounds on the work a parse may do, for texts from outside (a settings file
// of any size or shape must be refused quickly, not read until memory runs
// out). Zero means no bound.
struct ParseLimits {
  size_t max_values = 0;  // every scalar, array and object counts once
};

// Parses JSON text. Syntax errors give a text naming the offset. Bytes that
// are not well-formed UTF-8 are read as U+FFFD (codec/utf8.h); what the JSON
// grammar rejects is still rejected.
utils::Result<nlohmann::json> Parse(std::string_view text, const ParseLimits& limits = {});

// Converts parsed JSON to a Value: numbers as doubles, objects as maps with
// sorted keys. Used for items the page sends with events.
Value ToValue(const nlohmann::json& json);

class ObjectReader {
 public:
  // `record` names the record type in error texts (for example "AlertRule").
  ObjectReader(const nlohmann::json& object, std::string record);

  // Each reads one member into `out` when it is present and not null. The
  // first failure is kept in status(); later calls do nothing.
  void Field(std::string_view key, std::string& out);
  void Field(std::string_view key, bool& out);
  void Field(std::string_view key, int& out);
  void Field(std::string_view key, int64_t& out);
  void Field(std::string_view key, uint32_t& out);
  void Field(std::string_view key, uint64_t& out);
  void Field(std::string_view key, double& out);
  void Field(std::string_view key, std::vector<std::string>& out);
  // null stays nullopt, [] becomes an empty list: the two are kept apart.
  void Field(std::string_view key, std::optional<std::vector<std::string>>& out);
  // RFC 3339 text; "0001-01-01T00:00:00Z" reads as kZeroTime, and other
  // instants the nanosecond clock cannot hold (before 1678, after 2261) fail.
  void Field(std::string_view key, Time& out);
  template <class T>
  void Field(std::string_view key, std::vector<T>& out);
  template <class T>
  void Field(std::string_view key, std::optional<std::vector<T>>& out);
  // A nested record (it has a DecodeRecord) or a shared reference to one;
  // null leaves the record at zero, or the reference empty.
  template <class T>
  void Field(std::string_view key, T& out);

  const utils::Status& status() const { return status_; }

  // The member's value, or nullptr when absent (null is returned as is).
  const nlohmann::json* Member(std::string_view key) const;
  // Records the failure "json: cannot unmarshal <json_kind> into field
  // <record>.<key> of type <type_name>", for fields of a kind of their own.
  void Fail(std::string_view key, std::string_view json_kind, std::string_view type_name);

 private:
  const nlohmann::json& object_;
  std::string record_;
  utils::Status status_;
};

// Decodes a whole record from JSON text or from a parsed value. The top level
// must be an object (or null, which leaves the record at zero).
template <class T>
utils::Status Decode(const nlohmann::json& json, T& out, std::string_view record);
template <class T>
utils::Status DecodeText(std::string_view text, T& out, std::string_view record,
                         const ParseLimits& limits = {});

}  // namespace codec

#include "codec/json_reader_inl.h"
