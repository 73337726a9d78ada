// utils::StructToSettings: copies every field of a record into a settings
// store as a run-time value, under the field's settings key.
//
// A record takes part by describing its fields, in declaration order, with a
// function found by argument-dependent lookup:
//
//   std::vector<utils::SettingsField> SettingsFields(const MyRecord& r) {
//     return {{"frequency", "Frequency", codec::Value(r.Frequency)}, ...};
//   }
//
// The store is anything with Set(key, codec::Value) (config::Store).
#pragma once

#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "codec/value.h"

namespace utils {

// One field of a record: its JSON tag as written ("" when it has none), its
// declared name, and its value.
struct SettingsField {
  std::string_view json_tag;
  std::string_view name;
  codec::Value value;
};

// The key a field is stored under: the part of its JSON tag before the first
// ",", or the lower-cased field name when the tag is empty. An empty result
// or "-" means the field is not stored.
inline std::string SettingsKey(std::string_view json_tag, std::string_view name) {
  if (!json_tag.empty()) return std::string(json_tag.substr(0, json_tag.find(',')));
  std::string key(name);
  for (char& c : key)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return key;
}

// `record` is a record or a pointer to one; a null pointer copies nothing.
template <class Store, class Record>
void StructToSettings(Store& store, const Record& record) {
  if constexpr (std::is_pointer_v<Record>) {
    if (record != nullptr) StructToSettings(store, *record);
  } else {
    for (const SettingsField& field : SettingsFields(record)) {
      const std::string key = SettingsKey(field.json_tag, field.name);
      if (key.empty() || key == "-") continue;
      store.Set(key, field.value);
    }
  }
}

}  // namespace utils
