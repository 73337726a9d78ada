// codec::Value: the one dynamic value of the back end. Metric values and
// records, log fields of any kind, event items and page-call results are all
// carried as Values and written by the JSON writer (codec/json_writer.h) and
// the "%v" formatter (utils/format.h).
//
// Values are immutable once built; arrays and objects share their contents,
// so copying a Value is cheap and a Value may be read from many threads.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "utils/result.h"

namespace codec {

class Value;

// A type with a JSON form of its own (the label set). The writer calls
// MarshalJSON every time it meets one; FormatV gives its "%v" text.
class Marshaler {
 public:
  virtual ~Marshaler() = default;
  virtual utils::Result<std::string> MarshalJSON() const = 0;
  virtual std::string FormatV() const = 0;
};

// A wall-clock instant to the nanosecond. Written in the machine's local zone.
using Time = std::chrono::sys_time<std::chrono::nanoseconds>;

// The zero time stamp, written and read as "0001-01-01T00:00:00Z" (a record
// field that was never set). A nanosecond count cannot reach year 1, so the
// earliest representable instant stands for it. Initialise time fields that
// must read as zero with it: a default-constructed Time is 1970-01-01.
inline constexpr Time kZeroTime = Time::min();

using Array = std::vector<Value>;
// Object members in the order they are written: declaration order for
// records, ascending key order for maps (see Value::Map).
using Members = std::vector<std::pair<std::string, Value>>;

class Value {
 public:
  enum class Kind { kNull, kBool, kInt, kUint, kDouble, kFloat32, kString, kTime, kArray, kObject, kMarshaler };

  Value() = default;  // null
  Value(std::nullptr_t) {}
  Value(bool b) : v_(b) {}
  Value(int i) : v_(int64_t{i}) {}
  Value(long i) : v_(int64_t{i}) {}
  Value(long long i) : v_(int64_t{i}) {}
  Value(unsigned u) : v_(uint64_t{u}) {}
  Value(unsigned long u) : v_(uint64_t{u}) {}
  Value(unsigned long long u) : v_(uint64_t{u}) {}
  Value(double d) : v_(d) {}
  Value(float f) : v_(Float32{f}) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(Time t) : v_(t) {}
  Value(Array a) : v_(std::make_shared<const Array>(std::move(a))) {}
  Value(Members m) : v_(std::make_shared<const Members>(std::move(m))) {}
  Value(std::shared_ptr<const Marshaler> m) : v_(std::move(m)) {
    if (!std::get<std::shared_ptr<const Marshaler>>(v_)) v_ = std::monostate{};
  }

  // A map: members sorted by key (byte order), as the writer must emit maps.
  static Value Map(const std::map<std::string, Value>& m) {
    return Value(Members(m.begin(), m.end()));
  }
  // An array of texts.
  static Value Strings(const std::vector<std::string>& list) {
    return Value(Array(list.begin(), list.end()));
  }

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool IsNull() const { return kind() == Kind::kNull; }
  bool IsNumber() const {
    Kind k = kind();
    return k == Kind::kInt || k == Kind::kUint || k == Kind::kDouble || k == Kind::kFloat32;
  }

  // Accessors; each is only valid for its kind.
  bool AsBool() const { return std::get<bool>(v_); }
  int64_t AsInt() const { return std::get<int64_t>(v_); }
  uint64_t AsUint() const { return std::get<uint64_t>(v_); }
  double AsDouble() const { return std::get<double>(v_); }
  float AsFloat32() const { return std::get<Float32>(v_).f; }
  const std::string& AsString() const { return std::get<std::string>(v_); }
  Time AsTime() const { return std::get<Time>(v_); }
  const Array& AsArray() const { return *std::get<std::shared_ptr<const Array>>(v_); }
  const Members& AsObject() const { return *std::get<std::shared_ptr<const Members>>(v_); }
  const Marshaler& AsMarshaler() const { return *std::get<std::shared_ptr<const Marshaler>>(v_); }

  // Any number as a double (integers converted); 0 for other kinds.
  double ToDouble() const {
    switch (kind()) {
      case Kind::kInt: return static_cast<double>(AsInt());
      case Kind::kUint: return static_cast<double>(AsUint());
      case Kind::kDouble: return AsDouble();
      case Kind::kFloat32: return AsFloat32();
      default: return 0;
    }
  }

  // The member under `key` of an object, or nullptr.
  const Value* Find(std::string_view key) const {
    if (kind() != Kind::kObject) return nullptr;
    for (const auto& [k, v] : AsObject())
      if (k == key) return &v;
    return nullptr;
  }

 private:
  struct Float32 { float f; };
  std::variant<std::monostate, bool, int64_t, uint64_t, double, Float32, std::string, Time,
               std::shared_ptr<const Array>, std::shared_ptr<const Members>,
               std::shared_ptr<const Marshaler>>
      v_;
};

}  // namespace codec
