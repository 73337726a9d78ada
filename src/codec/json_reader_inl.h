// Templates of the record decoder (included by codec/json_reader.h).
#pragma once

#include <concepts>
#include <memory>
#include <type_traits>

namespace codec {
namespace detail {

// Where a value is being decoded: the record (or record path, such as
// "RuleNotifyType.alerts") and the member key; the key is empty for a value
// decoded at the top level.
struct Where {
  // Both are views, so the strings behind them must outlive the Where; ObjectReader keeps its
  // record name in record_ for this.
  std::string_view record;
  std::string_view key;
  std::string Path() const;
};

// The JSON kind of a value as error texts name it ("number 1.5", "string").
std::string JsonKind(const nlohmann::json& j);
utils::Status KindError(const nlohmann::json& j, const Where& where, std::string_view type);

// The scalar decoders; each expects a value that is not null.
utils::Status DecodeInto(const nlohmann::json& j, std::string& out, const Where& where);
utils::Status DecodeInto(const nlohmann::json& j, bool& out, const Where& where);
utils::Status DecodeInto(const nlohmann::json& j, int& out, const Where& where);
utils::Status DecodeInto(const nlohmann::json& j, int64_t& out, const Where& where);
utils::Status DecodeInto(const nlohmann::json& j, uint32_t& out, const Where& where);
utils::Status DecodeInto(const nlohmann::json& j, uint64_t& out, const Where& where);
utils::Status DecodeInto(const nlohmann::json& j, double& out, const Where& where);
utils::Status DecodeInto(const nlohmann::json& j, Time& out, const Where& where);

// A type is a Record when an unqualified call DecodeRecord(in, out) resolves and returns exactly
// utils::Status.
template <class T>
concept Record = requires(ObjectReader& in, T& out) {
  { DecodeRecord(in, out) } -> std::same_as<utils::Status>;
};

// Element name used in list errors, e.g. std::vector<int> gives "[]int"; every other type, records
// and shared references included, is "object", which KindError replaces with the record name at
// the top level.
template <class T>
std::string TypeName() {
  if constexpr (std::is_same_v<T, std::string>) return "string";
  else if constexpr (std::is_same_v<T, bool>) return "bool";
  else if constexpr (std::is_same_v<T, int>) return "int";
  else if constexpr (std::is_same_v<T, int64_t>) return "int64";
  else if constexpr (std::is_same_v<T, uint32_t>) return "uint32";
  else if constexpr (std::is_same_v<T, uint64_t>) return "uint64";
  else if constexpr (std::is_same_v<T, double>) return "float64";
  else if constexpr (std::is_same_v<T, Time>) return "time";
  else return "object";
}

// Declared ahead so each template can call the others whatever the order of definitions, as a list
// of shared record references does.
template <class T> utils::Status DecodeInto(const nlohmann::json& j, std::vector<T>& out, const Where& where);
template <class T> utils::Status DecodeInto(const nlohmann::json& j, std::optional<std::vector<T>>& out, const Where& where);
template <Record T> utils::Status DecodeInto(const nlohmann::json& j, std::shared_ptr<T>& out, const Where& where);
template <Record T> utils::Status DecodeInto(const nlohmann::json& j, T& out, const Where& where);

// A nested record gets a fresh ObjectReader named by the path so far, so a field inside it reads
// like "RuleNotifyType.alerts.name" in errors.
template <Record T>
utils::Status DecodeInto(const nlohmann::json& j, T& out, const Where& where) {
  if (j.is_null()) return utils::Ok();
  if (!j.is_object()) return KindError(j, where, "object");
  ObjectReader reader(j, where.Path());
  return DecodeRecord(reader, out);
}

// The record is built apart and stored only on success, so a failure leaves out holding its old
// reference; null empties it.
template <Record T>
utils::Status DecodeInto(const nlohmann::json& j, std::shared_ptr<T>& out, const Where& where) {
  if (j.is_null()) {
    out.reset();
    return utils::Ok();
  }
  if (!j.is_object()) return KindError(j, where, "object");
  auto record = std::make_shared<T>();
  if (auto st = DecodeInto(j, *record, where); !st) return st;
  out = std::move(record);
  return utils::Ok();
}

// Builds a new list and assigns out only when every element decodes, so on failure out is
// unchanged. Elements share the field's Where, so an error names the field, not the index: [1,"x"]
// into []int fails naming the field with type int.
template <class T>
utils::Status DecodeInto(const nlohmann::json& j, std::vector<T>& out, const Where& where) {
  if (j.is_null()) return utils::Ok();
  if (!j.is_array()) return KindError(j, where, "[]" + TypeName<T>());
  std::vector<T> list(j.size());
  for (size_t i = 0; i < j.size(); ++i) {
    // A null element stays at its zero value.
    if (j[i].is_null()) continue;
    if (auto st = DecodeInto(j[i], list[i], where); !st) return st;
  }
  out = std::move(list);
  return utils::Ok();
}

// Null gives nullopt and [] an empty list; anything else goes through the list decoder, which
// reports non-arrays.
template <class T>
utils::Status DecodeInto(const nlohmann::json& j, std::optional<std::vector<T>>& out,
                         const Where& where) {
  if (j.is_null()) {
    out.reset();
    return utils::Ok();
  }
  std::vector<T> list;
  if (auto st = DecodeInto(j, list, where); !st) return st;
  out = std::move(list);
  return utils::Ok();
}

}  // namespace detail

// Same early-return rules as the scalar fields: failed status, absent or null member.
template <class T>
void ObjectReader::Field(std::string_view key, std::vector<T>& out) {
  if (!status_) return;
  const nlohmann::json* member = Member(key);
  if (member == nullptr || member->is_null()) return;
  if (auto st = detail::DecodeInto(*member, out, detail::Where{record_, key}); !st) status_ = st;
}

template <class T>
void ObjectReader::Field(std::string_view key, std::optional<std::vector<T>>& out) {
  if (!status_) return;
  const nlohmann::json* member = Member(key);
  if (member == nullptr) return;
  if (auto st = detail::DecodeInto(*member, out, detail::Where{record_, key}); !st) status_ = st;
}

// Accepts a record or a pointer-like type whose element_type is a record; anything else stops
// compilation with the assert text.
template <class T>
void ObjectReader::Field(std::string_view key, T& out) {
  static_assert(detail::Record<T> || requires { requires detail::Record<typename T::element_type>; },
                "ObjectReader::Field: not a decodable record");
  if (!status_) return;
  const nlohmann::json* member = Member(key);
  if (member == nullptr) return;
  if (member->is_null()) {
    // Null leaves a record as it is but empties a reference, as the
    // reference's zero value is "absent".
    if constexpr (!detail::Record<T>) out.reset();
    return;
  }
  if (auto st = detail::DecodeInto(*member, out, detail::Where{record_, key}); !st) status_ = st;
}

// The top level is decoded with an empty key, which makes KindError name the value's type instead
// of a field.
template <class T>
utils::Status Decode(const nlohmann::json& json, T& out, std::string_view record) {
  return detail::DecodeInto(json, out, detail::Where{record, {}});
}

// Parse errors are returned as they are, so size, depth and syntax failures come before any field
// is read.
template <class T>
utils::Status DecodeText(std::string_view text, T& out, std::string_view record,
                         const ParseLimits& limits) {
  auto json = Parse(text, limits);
  if (!json) return utils::Unexpected(json.error());
  return Decode(*json, out, record);
}

}  // namespace codec
