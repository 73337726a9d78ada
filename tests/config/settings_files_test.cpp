// Start-up with each settings file in a shape that must be refused: the
// program's own steps in a child process, watched through its exit status,
// its application log and the alert engine's rules.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "test_support.h"

namespace config {
namespace {

namespace fs = std::filesystem;
using testing_support::ReadWholeFile;
using testing_support::RunChild;
using testing_support::TempDir;

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

class SettingsStartupTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(data_); }

  testing_support::ChildResult Run() {
    return RunChild(SETTINGS_STARTUP_PROBE, {}, {{"CORVANTA_TEST_HOME", account_}, {"HOME", account_}},
                    tmp_.path());
  }
  // The application log's record with this message, or null.
  nlohmann::json Record(const std::string& message) {
    std::istringstream lines(ReadWholeFile(account_ + "/Library/Application Support/Corvanta/logs/app.log"));
    for (std::string line; std::getline(lines, line);) {
      auto record = nlohmann::json::parse(line, nullptr, false);
      if (record.is_object() && record.value("msg", "") == message) return record;
    }
    return nullptr;
  }
  // The engine's rules as the probe prints them.
  static nlohmann::json Rules(const std::string& out) {
    const size_t at = out.find("RULES ");
    if (at == std::string::npos) return nullptr;
    return nlohmann::json::parse(out.substr(at + 6, out.find('\n', at) - at - 6), nullptr, false);
  }

  TempDir tmp_;
  std::string account_ = tmp_ / "home";
  std::string data_ = account_ + "/Library/Application Support/Corvanta/Data";
};

// Each of the two YAML files ends start-up with the fatal record and exit
// status 1; the record's error says why.
TEST_F(SettingsStartupTest, RefusedYamlSettingsEndStartUpWithTheFatalRecord) {
  std::string laughs = "a0: &a0 [x, x, x, x, x, x, x, x, x, x]\n";
  for (int i = 1; i < 9; ++i) {
    laughs += "a" + std::to_string(i) + ": &a" + std::to_string(i) + " [";
    for (int j = 0; j < 10; ++j) laughs += (j ? ", *a" : "*a") + std::to_string(i - 1);
    laughs += "]\n";
  }
  const struct {
    const char* file;
    std::string text;
    const char* reason;
  } cases[] = {
      {"config.yaml", "enable_log: true\nfrequency: 1\nloop: &x [*x]\n", "(a cycle)"},
      {"config.yaml", "loop: &x\n  self: *x\n", "(a cycle)"},
      {"notify.yaml", "email_port: 25\nloop: &x [*x]\n", "(a cycle)"},
      {"notify.yaml", laughs, "more than 100000 values"},
      {"config.yaml", "frequency: \"2\nenable_log: true\n", "found unexpected end of stream"},
      {"config.yaml", "a: 'x\n", "found unexpected end of stream"},
      {"config.yaml", "# " + std::string(1 << 20, 'x') + "\nfrequency: 1\n", "the file is larger than 1 MiB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + ": " + c.text.substr(0, 60));
    fs::remove_all(account_);
    fs::create_directories(data_);
    WriteFile(data_ + "/" + c.file, c.text);
    auto r = Run();
    EXPECT_EQ(r.exit_code, 1) << r.err;
    const nlohmann::json fatal = Record("读取配置文件失败：");
    ASSERT_TRUE(fatal.is_object()) << r.out;
    EXPECT_EQ(fatal["level"], "fatal");
    EXPECT_NE(fatal["error"].get<std::string>().find(c.reason), std::string::npos) << fatal.dump();
    EXPECT_EQ(r.out.find("RULES"), std::string::npos);
  }
}

// A rules file that is refused leaves the engine running with no rules and
// no notifier types; a bad byte in one rule costs only that byte.
TEST_F(SettingsStartupTest, RulesFileIsBoundedAndReadsBadBytesAsReplacementCharacters) {
  const std::string rule = R"({"id":"r","name":"cpu","metric_name":"m","expression":"m>1","threshold_count":1})";
  std::string many = R"({"notify_type":["local"],"alerts":[)";
  for (int i = 0; i < 10'000; ++i) many += (i ? "," : "") + rule;  // 6 values each
  std::string too_many = many;
  many += "]}";
  for (int i = 0; i < 7'000; ++i) too_many += "," + rule;
  too_many += "]}";
  const std::string padding(16 << 20, ' ');

  const struct {
    std::string name;
    std::string text;
    const char* error;  // of "Error loading alerts", or null when the rules load
    size_t rules;
    std::string first_name;
  } cases[] = {
      {"10,000 rules", many, nullptr, 10'000, "cpu"},
      {"17,000 rules", too_many, "json: the text holds more than 100000 values", 0, ""},
      {"over 16 MiB", "{" + padding + "}", "the file is larger than 16 MiB", 0, ""},
      {"a bad byte", R"({"notify_type":["local"],"alerts":[{"name":"cpu)" "\xFF" R"( load"}]})", nullptr, 1,
       "cpu\uFFFD load"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(account_);
    fs::create_directories(data_);
    WriteFile(data_ + "/alert.json", c.text);
    auto r = Run();
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const nlohmann::json rules = Rules(r.out);
    ASSERT_TRUE(rules.is_object()) << r.out.substr(0, 300);
    const nlohmann::json failure = Record("Error loading alerts");
    if (c.error == nullptr) {
      EXPECT_TRUE(failure.is_null()) << failure.dump();
      ASSERT_TRUE(rules["alerts"].is_array());
      EXPECT_EQ(rules["alerts"].size(), c.rules);
      EXPECT_EQ(rules["alerts"][0]["name"], c.first_name);
      EXPECT_EQ(rules["notify_type"], nlohmann::json::array({"local"}));
    } else {
      ASSERT_TRUE(failure.is_object());
      EXPECT_NE(failure["error"].get<std::string>().find(c.error), std::string::npos) << failure.dump();
      EXPECT_TRUE(rules["alerts"].is_null() || rules["alerts"].empty()) << rules.dump();
      EXPECT_TRUE(rules["notify_type"].is_null() || rules["notify_type"].empty()) << rules.dump();
    }
  }
}

}  // namespace
}  // namespace config
