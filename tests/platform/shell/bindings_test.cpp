#include "platform/shell/bindings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace demo {

// A record as the page interface's records are declared.
struct Setting {
  uint32_t Frequency = 0;
  bool EnableLog = false;
};

utils::Status DecodeRecord(codec::ObjectReader& in, Setting& out) {
  in.Field("frequency", out.Frequency);
  in.Field("enable_log", out.EnableLog);
  return in.status();
}

}  // namespace demo

namespace shell {
namespace {

nlohmann::json Json(const char* text) { return nlohmann::json::parse(text); }

Bindings DemoObject() {
  Bindings app("App");
  app.Bind<demo::Setting>("Save", [](const demo::Setting& s) -> utils::Status {
    if (s.Frequency == 99) return utils::Unexpected("open /data/config.yaml: permission denied");
    return utils::Ok();
  });
  app.Bind<demo::Setting>("Echo", [](const demo::Setting& s) -> utils::Result<codec::Value> {
    return codec::Value::Map({{"frequency", s.Frequency}, {"enable_log", s.EnableLog}});
  });
  app.Bind<std::vector<std::string>, std::string>(
      "Join", [](const std::vector<std::string>& list, const std::string& sep) -> utils::Result<codec::Value> {
        std::string out;
        for (const auto& s : list) out += (out.empty() ? "" : sep) + s;
        return codec::Value(out);
      });
  app.Bind("Nan", []() -> utils::Result<codec::Value> {
    return codec::Value(std::numeric_limits<double>::quiet_NaN());
  });
  app.Bind("Throws", []() -> utils::Result<codec::Value> { throw std::runtime_error("boom"); });
  return app;
}

TEST(BindingsTest, DecodesArgumentsAndEncodesResults) {
  Bindings app = DemoObject();
  EXPECT_EQ(app.Methods(), (std::vector<std::string>{"Echo", "Join", "Nan", "Save", "Throws"}));
  struct Case {
    const char* method;
    const char* args;
    bool ok;
    std::string want;  // JSON text, or the rejection's text
  } cases[] = {
      // Keys without regard to case, unknown keys ignored, map keys sorted.
      {"Echo", R"([{"FREQUENCY":5,"Enable_Log":true,"extra":[1]}])", true, R"({"enable_log":true,"frequency":5})"},
      // Absent and null members, and a null argument, stay at zero.
      {"Echo", R"([{"frequency":null}])", true, R"({"enable_log":false,"frequency":0})"},
      {"Echo", R"([null])", true, R"({"enable_log":false,"frequency":0})"},
      {"Save", R"([{"frequency":5}])", true, "null"},
      {"Save", R"([{"frequency":99}])", false, "open /data/config.yaml: permission denied"},
      {"Join", R"([["a","b"],"-"])", true, R"("a-b")"},
      {"Join", R"([null,"-"])", true, R"("")"},
      // The count must match.
      {"Echo", R"([])", false, "error parsing arguments: expected 1 argument, got 0"},
      {"Join", R"([["a"]])", false, "error parsing arguments: expected 2 arguments, got 1"},
      {"Nan", R"([1])", false, "error parsing arguments: expected 0 arguments, got 1"},
      // A result that cannot be encoded rejects; so does a handler that throws.
      {"Nan", R"([])", false, "json: unsupported value: NaN"},
      {"Throws", R"([])", false, "Throws failed: boom"},
      {"Missing", R"([])", false, "App has no method Missing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.args);
    auto r = app.Invoke(c.method, Json(c.args));
    ASSERT_EQ(r.has_value(), c.ok) << (r ? *r : r.error().text);
    EXPECT_EQ(r ? *r : r.error().text, c.want);
  }
}

TEST(BindingsTest, WrongKindsRejectWithTheDecodersReason) {
  Bindings app = DemoObject();
  const char* cases[] = {
      R"(["five"])",                     // a text where the record belongs
      R"([{"frequency":"5"}])",          // a member of the wrong kind
      R"([{"frequency":-1}])",           // out of the member's range
      R"([{"frequency":1.5}])",          // not a whole number
      R"([{"enable_log":1}])",
  };
  for (const char* args : cases) {
    auto r = app.Invoke("Echo", Json(args));
    ASSERT_FALSE(r.has_value()) << args;
    EXPECT_EQ(r.error().text.rfind("error parsing arguments: ", 0), 0u) << r.error().text;
    EXPECT_GT(r.error().text.size(), std::string("error parsing arguments: ").size());
  }
  auto join = app.Invoke("Join", Json(R"([["a", 1], "-"])"));
  ASSERT_FALSE(join.has_value());
  EXPECT_EQ(join.error().text.rfind("error parsing arguments: ", 0), 0u) << join.error().text;
}

}  // namespace
}  // namespace shell
