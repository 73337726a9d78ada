/*
 * Checks how a Metric becomes JSON through ToValue and codec::Marshal. It covers the five keys in
 * fixed order, null versus empty for value, values and labels, and sorted, replaced and
 * HTML-escaped labels. It also checks that a single non-finite number fails a whole list. The
 * MetricJson fixture pins TZ to UTC for each test and overwrites the time stamp, so the expected
 * strings never vary. Further tests cover constructor copying and stamping, the Labels get, delete
 * and unmarshal rules, and that marshaling while another thread writes labels still yields whole,
 * parseable objects.
 */
#include "metrics/metric.h"

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "codec/json_writer.h"

namespace metrics {
namespace {

using namespace std::chrono;

// Metric JSON with the time stamp in UTC, so expectations are fixed.
class MetricJson : public ::testing::Test {
 protected:
  // Records whether TZ was set, and its value, before forcing UTC, so TearDown can restore the
  // exact earlier state; tzset makes the C library reread TZ.
  void SetUp() override {
    const char* old = getenv("TZ");
    had_ = old != nullptr;
    if (had_) old_ = old;
    setenv("TZ", "UTC", 1);
    tzset();
  }
  void TearDown() override {
    // A TZ that was absent before the test is removed again, not set to some value.
    if (had_) setenv("TZ", old_.c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }
  // A marshal failure becomes a non-fatal expectation carrying the codec's error text and yields
  // an empty string, so the comparison that follows also fails with a readable diff.
  static std::string Json(const Metric& m) {
    auto out = codec::Marshal(ToValue(m));
    EXPECT_TRUE(out) << out.error().text;
    return out ? *out : "";
  }
  static Metric Fixed(Metric m) {
    // The stamp has microsecond precision, so every expected string shows six fractional digits
    // and a Z suffix.
    m.Timestamp = codec::Time(sys_days(2025y / 3 / 1) + 14h + 5min + 9s + 123456us);
    return m;
  }

 private:
  bool had_ = false;
  std::string old_;
};

TEST_F(MetricJson, AllFiveKeysNullVersusEmpty) {
  // The rows separate null from empty: nullopt or nullptr gives null, an empty vector gives [],
  // and an empty label set gives {}. The uint64 maximum must appear as its exact integer, and
  // 12.3456f must come out in its short form.
  const struct {
    const char* name;
    Metric metric;
    const char* want;
  } cases[] = {
      {"bare record", Fixed(Metric{{}, "m", {}, std::nullopt, nullptr}),
       R"({"timestamp":"2025-03-01T14:05:09.123456Z","name":"m","value":null,"values":null,"labels":null})"},
      {"empty values list", Fixed(NewMetricWithValues("cpu_core_times", {}, nullptr)),
       R"({"timestamp":"2025-03-01T14:05:09.123456Z","name":"cpu_core_times","value":null,"values":[],"labels":null})"},
      {"empty labels", Fixed(NewMetricValue("total_cpu_percent", 100.0, NewLabels())),
       R"({"timestamp":"2025-03-01T14:05:09.123456Z","name":"total_cpu_percent","value":100,"values":null,"labels":{}})"},
      {"uint64 max", Fixed(NewMetricValue("bytes", std::numeric_limits<uint64_t>::max(), nullptr)),
       R"({"timestamp":"2025-03-01T14:05:09.123456Z","name":"bytes","value":18446744073709551615,"values":null,"labels":null})"},
      {"records with float32",
       Fixed(NewMetricWithValues(
           "process.Mem", {codec::Members{{"Pid", 7}, {"Name", "a<b>"}, {"Percent", 12.3456f}}},
           NewLabels()->Put("unit", "%"))),
       R"({"timestamp":"2025-03-01T14:05:09.123456Z","name":"process.Mem","value":null,)"
       R"("values":[{"Pid":7,"Name":"a<b>","Percent":12.3456}],"labels":{"unit":"%"}})"},
  };
  // The name streamed after each check identifies which row failed.
  for (const auto& c : cases) EXPECT_EQ(Json(c.metric), c.want) << c.name;
}

TEST_F(MetricJson, LabelsSortedReplacedAndHtmlEscaped) {
  // Putting zone twice keeps one entry holding the last value, and the output orders keys
  // alphabetically whatever the insertion order.
  auto labels = NewLabels()->Put("zone", "b")->Put("alpha", "x")->Put("zone", "second");
  labels->Put("expr", "a<b && c>d");
  Metric m = Fixed(NewMetricValue("memory_usage", 42.5, labels));
  // The set's own form escapes <, > and & even where the rest of the line does not.
  EXPECT_EQ(Json(m),
            R"({"timestamp":"2025-03-01T14:05:09.123456Z","name":"memory_usage","value":42.5,"values":null,)"
            R"("labels":{"alpha":"x","expr":"a\u003cb \u0026\u0026 c\u003ed","zone":"second"}})");
  // FormatV prints the same sorted pairs unescaped, so the escaping belongs only to the JSON form.
  EXPECT_EQ(labels->FormatV(), "map[alpha:x expr:a<b && c>d zone:second]");
}

TEST_F(MetricJson, NonFiniteValueFailsTheWholeList) {
  std::vector<Metric> list = {NewMetricValue("ok", 1.0, nullptr),
                              NewMetricValue("bad", std::nan(""), nullptr)};
  // A single NaN anywhere in the list makes Marshal return an error instead of partial output.
  auto out = codec::Marshal(ToValue(list));
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().text, "json: unsupported value: NaN");
  // An empty list, by contrast, marshals to [] rather than null.
  EXPECT_EQ(*codec::Marshal(ToValue(std::vector<Metric>{})), "[]");
}

TEST(Metric, ConstructorsCopyAndStamp) {
  std::vector<codec::Value> records = {codec::Members{{"CPU", 1.5}}};
  auto before = Now();
  Metric m = NewMetricWithValues("cpu", records, nullptr);
  auto after = Now();
  // Appending after construction must not change m.Values, which shows the metric holds its own
  // copy of the records.
  records.push_back(codec::Members{{"CPU", 2.5}});
  ASSERT_TRUE(m.Values);
  EXPECT_EQ(m.Values->size(), 1u);
  EXPECT_TRUE(m.Value.IsNull());
  // Now is read before and after construction, so the stamp is bracketed without depending on
  // clock resolution.
  EXPECT_LE(before, m.Timestamp);
  EXPECT_LE(m.Timestamp, after);

  // The value constructor leaves Values absent rather than empty, and an int64 stays readable as
  // an integer.
  Metric v = NewMetricValue("count", int64_t{12}, nullptr);
  EXPECT_FALSE(v.Values);
  EXPECT_EQ(v.Value.AsInt(), 12);
}

TEST(Labels, GetDeleteUnmarshal) {
  auto l = NewLabels();
  l->Set("a", "1");
  EXPECT_EQ(l->Get("a"), "1");
  EXPECT_EQ(l->Get("b"), std::nullopt);
  l->Delete("a");
  // Deleting a key that is not there is a no-op.
  l->Delete("missing");
  EXPECT_EQ(l->Get("a"), std::nullopt);

  l->Set("keep", "old");
  // Keys in the document overwrite existing entries or add new ones to the set.
  ASSERT_TRUE(l->UnmarshalAssistant(R"({"keep":"new","b":"2"})"));
  EXPECT_EQ(*l->MarshalJSON(), R"({"b":"2","keep":"new"})");
  // A bad document changes nothing; null leaves the set as it is.
  for (const char* bad : {R"({"c":"3","d":4})", "[]", "{"}) EXPECT_FALSE(l->UnmarshalAssistant(bad)) << bad;
  EXPECT_TRUE(l->UnmarshalAssistant("null"));
  // This one comparison, after all four documents, covers both the rejected ones and the null one.
  EXPECT_EQ(*l->MarshalJSON(), R"({"b":"2","keep":"new"})");
}

TEST(Labels, ConcurrentWritersAndMarshalersSeeWholeObjects) {
  auto labels = NewLabels();
  for (int i = 0; i < 50; ++i) labels->Put("k" + std::to_string(i), "v");
  Metric m = NewMetricValue("x", 1, labels);
  // Reader threads only clear this flag on failure; the single check happens after every thread
  // has joined.
  std::atomic<bool> ok{true};
  auto reader = [&] {
    for (int i = 0; i < 500; ++i) {
      auto out = codec::Marshal(ToValue(m));
      if (!out) { ok = false; return; }
      auto parsed = nlohmann::json::parse(*out, nullptr, false);
      // The writer only adds or replaces keys, so every snapshot must hold at least the 50 initial
      // labels; a torn object would either fail to parse or show fewer.
      if (parsed.is_discarded() || parsed["labels"].size() < 50) ok = false;
    }
  };
  std::thread a(reader), b(reader);
  std::thread writer([&] {
    // i % 7 cycles through seven extra keys, so the set reaches at most 57 entries and most writes
    // replace an existing value.
    for (int i = 0; i < 500; ++i) labels->Put("extra" + std::to_string(i % 7), std::to_string(i));
  });
  a.join();
  b.join();
  writer.join();
  EXPECT_TRUE(ok);
}

}  // namespace
}  // namespace metrics
