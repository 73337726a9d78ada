// The settings reader and the written form on arbitrary bytes. Any input must
// end in a map or an error, never a crash, a hang or a sanitizer report; a
// map that was read must be written and read back as the same map; and the
// input taken as one text must come back unchanged as a value and as a key.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "codec/utf8.h"
#include "codec/value.h"
#include "config/convert.h"
#include "config/yaml.h"

namespace {

bool Same(const codec::Value& a, const codec::Value& b) {
  using K = codec::Value::Kind;
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case K::kNull: return true;
    case K::kBool: return a.AsBool() == b.AsBool();
    case K::kInt: return a.AsInt() == b.AsInt();
    case K::kUint: return a.AsUint() == b.AsUint();
    case K::kDouble:
      return (std::isnan(a.AsDouble()) && std::isnan(b.AsDouble())) || a.AsDouble() == b.AsDouble();
    case K::kString: return a.AsString() == b.AsString();
    case K::kArray: {
      const auto& x = a.AsArray();
      const auto& y = b.AsArray();
      if (x.size() != y.size()) return false;
      for (size_t i = 0; i < x.size(); ++i)
        if (!Same(x[i], y[i])) return false;
      return true;
    }
    case K::kObject: {
      const auto& x = a.AsObject();
      const auto& y = b.AsObject();
      if (x.size() != y.size()) return false;
      for (size_t i = 0; i < x.size(); ++i)
        if (x[i].first != y[i].first || !Same(x[i].second, y[i].second)) return false;
      return true;
    }
    default: return false;  // the reader makes no other kinds
  }
}

void RoundTrip(const codec::Value& map) {
  auto written = config::EncodeSettingsYaml(map);
  if (!written) std::abort();
  auto back = config::ParseSettingsYaml(*written);
  if (!back || !Same(*back, map)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (auto map = config::ParseSettingsYaml(input)) {
    for (const auto& [key, value] : map->AsObject()) {
      (void)config::ToText(value);
      (void)config::ToInt64(value);
      (void)config::ToUint32(value);
      (void)config::ToBool(value);
      (void)config::ToTexts(value);
    }
    RoundTrip(*map);
  }
  // Texts in the store are well-formed UTF-8 (the reader sees to it), and
  // keys are lower case.
  const std::string text = codec::ToValidUtf8(input);
  RoundTrip(codec::Value(codec::Members{{"k", codec::Value(text)}}));
  RoundTrip(codec::Value(codec::Members{{config::LowerKey(text), codec::Value(1)}}));
  return 0;
}
