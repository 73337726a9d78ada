/*
 * Tests of the application settings: the start-up load of config.yaml or a config.json found
 * beside it, SaveConfig, InitConfig's fatal exit, and the struct-to-store and record conversions.
 * The fixture installs a capturing logger as the system logger. Each Load builds a fresh Store and
 * also makes it the process-wide SettingsStore. TearDown restores the logger and clears AppContext
 * and SettingsStore so no test sees another's state. RecordingContext stands in for the window
 * context and snapshots the settings file at each emit, which lets a test check the order of
 * emitting and writing.
 */
#include "config/setting.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <regex>
#include <filesystem>
#include <vector>

#include "codec/json_writer.h"
#include "logger/json_logger.h"
#include "logger/logger.h"
#include "platform/shell/events.h"
#include "support/capture_logger.h"
#include "support/file_util.h"
#include "support/temp_dir.h"

namespace config {
namespace {

using test_support::CaptureLogger;
using test_support::ReadText;
using test_support::TempDir;
using test_support::WriteText;

// Gives the compact JSON of a value, used to compare listings and record fields as text.
std::string Json(const codec::Value& v) { return *codec::Marshal(v); }

// A window context that records what is emitted, and what the settings file
// held at that moment.
class RecordingContext final : public shell::Context {
 public:
  explicit RecordingContext(std::string watched) : watched_(std::move(watched)) {}
  // Keeps the emitted name and items, plus the watched file's text at that moment.
  void Emit(const std::string& name, const shell::Items& items) override {
    emitted.push_back({name, items, ReadText(watched_)});
  }
  // Listeners are never registered, and the returned unsubscribe does nothing.
  std::function<void()> On(const std::string&, shell::Listener) override { return [] {}; }
  void Off(const std::string&) override {}

  struct Emitted {
    std::string name;
    shell::Items items;
    std::string file_then;
  };
  std::vector<Emitted> emitted;

 private:
  std::string watched_;
};

class SettingsTest : public ::testing::Test {
 protected:
  // The system logger is process-wide, so the previous one is kept for TearDown to restore.
  void SetUp() override {
    saved_logger_ = logger::SystemLogger;
    logger::SystemLogger = &log_;
  }
  void TearDown() override {
    logger::SystemLogger = saved_logger_;
    AppContext.store(nullptr);
    SettingsStore = nullptr;
  }
  // Runs the start-up step on a store of the test's own and makes it the
  // process-wide one.
  std::optional<StartupFailure> Load() {
    // A new Store on each call means a second Load in one test starts empty rather than from the
    // previous values.
    store_ = std::make_unique<Store>(0644);
    SettingsStore = store_.get();
    return LoadSettings(*store_, dir_.path());
  }
  std::string ConfigFile() const { return dir_.File("config.yaml"); }

  TempDir dir_;
  // Fatal records also go to stderr, where the death test looks for them.
  CaptureLogger log_{CaptureLogger::Fatal::kEchoFatal};
  std::unique_ptr<Store> store_;
  logger::Logger* saved_logger_ = nullptr;
};

// With no file present, Load reports no failure and writes the two defaults in key order. The
// store holds those defaults, and a second Load reads the file back without changing it.
TEST_F(SettingsTest, FirstStartCreatesTheFileWithTheDefaults) {
  ASSERT_FALSE(Load());
  EXPECT_EQ(ReadText(ConfigFile()), "enable_log: true\nfrequency: 1\n");
  EXPECT_EQ(store_->FilePath(), ConfigFile());
  EXPECT_EQ(store_->GetUint32("frequency"), 1u);
  EXPECT_TRUE(store_->GetBool("enable_log"));

  // The next start reads it back unchanged.
  ASSERT_FALSE(Load());
  EXPECT_EQ(Json(store_->Listing()), R"({"enable_log":true,"frequency":1})");
  EXPECT_EQ(ReadText(ConfigFile()), "enable_log: true\nfrequency: 1\n");
}

TEST_F(SettingsTest, ReadsHandWrittenValuesWithTheTypedConversions) {
  struct Case {
    std::string file;
    uint32_t frequency;
    bool enable_log;
  };
  // Keys match regardless of case, and "yes" is not true. A quoted "5" reads as 5, and 4294967297
  // keeps its low 32 bits as 1. A missing key reads as zero or false, and NaN gives zero.
  const std::vector<Case> cases = {
      {"frequency: \"5\"\nenable_log: true\n", 5, true},
      {"frequency: 2.9\n", 2, false},
      {"frequency: -3\n", 0, false},
      {"Frequency: 7\nENABLE_LOG: yes\n", 7, false},
      {"frequency: 0x10\nenable_log: 1\n", 16, true},
      {"frequency: 4294967297\nenable_log: \"True\"\n", 1, true},
      {"frequency: .nan\n", 0, false},
      {"enable_log: false\n", 0, false},
      {"", 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    WriteText(ConfigFile(), c.file);
    ASSERT_FALSE(Load());
    EXPECT_EQ(store_->GetUint32("frequency"), c.frequency);
    EXPECT_EQ(store_->GetBool("enable_log"), c.enable_log);
    EXPECT_EQ(ReadText(ConfigFile()), c.file);  // read, never rewritten with defaults
  }
}

// Keys are stored lowercased and saved in natural order (item9 before item10), nested maps
// included, and the comment line is lost. Strings YAML would read as another type, such as "y",
// "on" and "true", are written double-quoted, as is the empty string. '#not a comment' keeps its
// single quotes.
TEST_F(SettingsTest, SaveKeepsHandAddedKeysInNaturalOrderWithTheirQuoting) {
  WriteText(ConfigFile(),
            "# my settings\n"
            "Frequency: 5\n"
            "note: hello\n"
            "zone: \"true\"\n"
            "aa: ''\n"
            "path: '#not a comment'\n"
            "item10: x\n"
            "item9: y\n"
            "nested: {B: 1, a: [on, 2]}\n");
  ASSERT_FALSE(Load());
  EXPECT_EQ(Json(store_->Listing()),
            R"({"aa":"","frequency":5,"item10":"x","item9":"y","nested":{"a":["on",2],"b":1},)"
            R"("note":"hello","path":"#not a comment","zone":"true"})");

  // Only frequency and enable_log come from the Setting, and the hand-added keys survive the save.
  Setting s = NewSetting();
  s.Frequency = 3;
  ASSERT_TRUE(SaveConfig(s));
  EXPECT_EQ(ReadText(ConfigFile()),
            "aa: \"\"\n"
            "enable_log: true\n"
            "frequency: 3\n"
            "item9: \"y\"\n"
            "item10: x\n"
            "nested:\n"
            "    a:\n"
            "        - \"on\"\n"
            "        - 2\n"
            "    b: 1\n"
            "note: hello\n"
            "path: '#not a comment'\n"
            "zone: \"true\"\n");

  // "Save Config" carries the whole listing.
  ASSERT_EQ(log_.Records().size(), 1u);
  EXPECT_EQ(log_.Records()[0].msg, "Save Config");
  ASSERT_EQ(log_.Records()[0].fields.size(), 1u);
  EXPECT_EQ(log_.Records()[0].fields[0].key, "config");
  EXPECT_EQ(Json(log_.Records()[0].fields[0].value), Json(store_->Listing()));
}

// When config.json is present it is chosen over config.yaml. The save writes JSON with two-space
// indentation, sorted lowercase keys and no final newline, and leaves config.yaml untouched.
TEST_F(SettingsTest, AFoundJsonFileIsReadFirstAndWrittenBackAsJson) {
  WriteText(dir_.File("config.json"), "{\"frequency\": 4, \"enable_log\": false, \"Extra\": [1]}");
  WriteText(ConfigFile(), "frequency: 9\n");
  ASSERT_FALSE(Load());
  EXPECT_EQ(store_->FilePath(), dir_.File("config.json"));
  EXPECT_EQ(store_->GetUint32("frequency"), 4u);

  ASSERT_TRUE(SaveConfig(Setting{.Frequency = 6, .EnableLog = true}));
  EXPECT_EQ(ReadText(dir_.File("config.json")),
            "{\n  \"enable_log\": true,\n  \"extra\": [\n    1\n  ],\n  \"frequency\": 6\n}");
  EXPECT_EQ(ReadText(ConfigFile()), "frequency: 9\n");
}

TEST_F(SettingsTest, UnreadableOrUnwritableFilesStopStartUpWithTheirRecord) {
  struct Case {
    std::string name;
    std::function<void()> prepare;
    std::string message;
    std::string error_start;
  };
  const std::string file = ConfigFile();
  // A malformed file, a list or a bare value all give the read message with text starting "While
  // parsing config: ". A folder in the file's place gives the write message with the open error.
  const std::vector<Case> cases = {
      {"not YAML", [&] { WriteText(file, "frequency: [1\n"); }, "读取配置文件失败：", "While parsing config: "},
      {"a list", [&] { WriteText(file, "- 1\n- 2\n"); }, "读取配置文件失败：", "While parsing config: "},
      {"a single value", [&] { WriteText(file, "5\n"); }, "读取配置文件失败：", "While parsing config: "},
      {"a folder", [&] { std::filesystem::create_directory(file); }, "写入配置文件失败：",
       "open " + file + ": is a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // remove_all clears whatever the previous case left, the folder included.
    std::filesystem::remove_all(file);
    c.prepare();
    auto failure = Load();
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->message, c.message);
    EXPECT_TRUE(failure->error.text.starts_with(c.error_start)) << failure->error.text;
  }
}

// The threadsafe death-test style re-executes the test binary in the child. InitConfig must exit
// with code 1, and kEchoFatal puts the fatal record on stderr for the pattern to match.
TEST_F(SettingsTest, InitConfigEndsTheProcessWithTheFatalRecord) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  WriteText(ConfigFile(), "- not\n- a mapping\n");
  EXPECT_EXIT(InitConfig(dir_.path()), ::testing::ExitedWithCode(1),
              "读取配置文件失败： error=While parsing config: ");
  std::filesystem::remove(ConfigFile());
  std::filesystem::create_directory(ConfigFile());
  EXPECT_EXIT(InitConfig(dir_.path()), ::testing::ExitedWithCode(1),
              "写入配置文件失败： error=open .*config.yaml: is a directory");
}

// With the JSON logger, the "Save Config" record is one line. It holds the level, the time, the
// caller's file and line, the message, and the listing as a nested object.
TEST_F(SettingsTest, SaveConfigRecordHasTheApplicationLogLayout) {
  ASSERT_FALSE(Load());
  const std::string log_file = dir_.File("app.log");
  const int fd = open(log_file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  logger::Options options;
  options.outputs.push_back({fd, log_file, true});
  {
    logger::JsonLogger json(std::move(options));
    logger::SystemLogger = &json;
    ASSERT_TRUE(SaveConfig(NewSetting()));
    logger::SystemLogger = &log_;
  }
  const std::string line = ReadText(log_file);
  EXPECT_TRUE(std::regex_match(line, std::regex(R"(\{"level":"info","ts":"[0-9-]+ [0-9:.]+",)"
                                                R"("caller":"config/setting\.cpp:[0-9]+","msg":"Save Config",)"
                                                R"("config":\{"enable_log":true,"frequency":1\}\}\n)")))
      << line;
}

// The first snapshot still shows the defaults, so the emit happens before the write. Saving an
// identical setting emits again, and with a null context the save still writes.
TEST_F(SettingsTest, SaveEmitsTheIntervalBeforeWritingTheFile) {
  ASSERT_FALSE(Load());
  RecordingContext ctx(ConfigFile());
  AppContext.store(&ctx);

  ASSERT_TRUE(SaveConfig(Setting{.Frequency = 9, .EnableLog = false}));
  ASSERT_TRUE(SaveConfig(Setting{.Frequency = 9, .EnableLog = false}));  // unchanged: emitted again
  ASSERT_EQ(ctx.emitted.size(), 2u);
  EXPECT_EQ(ctx.emitted[0].name, "updateFrequency");
  ASSERT_EQ(ctx.emitted[0].items.size(), 1u);
  ASSERT_EQ(ctx.emitted[0].items[0].kind(), codec::Value::Kind::kUint);
  EXPECT_EQ(ctx.emitted[0].items[0].AsUint(), 9u);
  EXPECT_EQ(ctx.emitted[0].file_then, "enable_log: true\nfrequency: 1\n");
  EXPECT_EQ(ReadText(ConfigFile()), "enable_log: false\nfrequency: 9\n");

  // Without a window context the save still works.
  AppContext.store(nullptr);
  ASSERT_TRUE(SaveConfig(Setting{.Frequency = 0, .EnableLog = true}));
  EXPECT_EQ(ReadText(ConfigFile()), "enable_log: true\nfrequency: 0\n");
}

// The store is updated and the emit sent before the write fails, so memory and the file disagree
// afterward. Once the folder is put back, the file still holds the defaults.
TEST_F(SettingsTest, AFailedSaveReturnsTheOpenErrorYetTheNewValuesHold) {
  ASSERT_FALSE(Load());
  RecordingContext ctx(ConfigFile());
  AppContext.store(&ctx);
  // The data folder stops accepting files (a plain file now stands in its
  // place; this works for root too, unlike permission bits).
  std::filesystem::rename(dir_.path(), dir_.path() + ".moved");
  // A plain file at the folder's path makes opening config.yaml beneath it fail with "not a
  // directory".
  WriteText(dir_.path(), "");

  auto saved = SaveConfig(Setting{.Frequency = 5, .EnableLog = false});
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().text, "open " + ConfigFile() + ": not a directory");
  EXPECT_EQ(ctx.emitted.size(), 1u);
  EXPECT_EQ(SettingsStore->GetUint32("frequency"), 5u);
  EXPECT_FALSE(SettingsStore->GetBool("enable_log"));

  std::filesystem::remove(dir_.path());
  std::filesystem::rename(dir_.path() + ".moved", dir_.path());
  EXPECT_EQ(ReadText(ConfigFile()), "enable_log: true\nfrequency: 1\n");
}

// Fields of a record as a tagged record would list them.
struct Tagged {
  int64_t a = 1;
  std::string b = "x";
  bool c = true;
  int d = 4;
  int e = 5;
};
// Going by the expected listing, only the first two fields are stored: "alpha" from its tag and
// "fieldb" from the lowercased field name. The other three tags store nothing.
std::vector<utils::SettingsField> SettingsFields(const Tagged& t) {
  return {
      {"alpha,omitempty", "A", codec::Value(t.a)},
      {"", "FieldB", codec::Value(t.b)},
      {",omitempty", "C", codec::Value(t.c)},
      {"-", "D", codec::Value(t.d)},
      {"-,", "E", codec::Value(t.e)},
  };
}

TEST(StructToSettings, StoresEachFieldUnderItsKey) {
  Store store;
  Tagged t;
  utils::StructToSettings(store, t);
  EXPECT_EQ(Json(store.Listing()), R"({"alpha":1,"fieldb":"x"})");

  // A pointer is accepted like the value, and a null pointer leaves the store unchanged.
  t.a = 7;
  utils::StructToSettings(store, &t);
  EXPECT_EQ(store.GetInt64("alpha"), 7);
  const Tagged* none = nullptr;
  utils::StructToSettings(store, none);
  EXPECT_EQ(store.GetInt64("alpha"), 7);

  Store general;
  utils::StructToSettings(general, NewSetting());
  EXPECT_EQ(Json(general.Listing()), R"({"enable_log":true,"frequency":1})");
}

// Keys match regardless of case, and null or absent members leave zero. A negative frequency fails
// to decode into the unsigned field. ToValue writes lowercase keys in field order.
TEST(SettingRecord, DecodesThePagesObjectWithAbsentMembersAtZero) {
  struct Case {
    std::string json;
    uint32_t frequency;
    bool enable_log;
  };
  for (const auto& c : std::vector<Case>{{R"({"frequency":5,"enable_log":true})", 5, true},
                                         {R"({"Frequency":2})", 2, false},
                                         {R"({"frequency":null,"enable_log":true})", 0, true},
                                         {R"({})", 0, false}}) {
    SCOPED_TRACE(c.json);
    Setting s;
    ASSERT_TRUE(codec::DecodeText(c.json, s, "Setting"));
    EXPECT_EQ(s.Frequency, c.frequency);
    EXPECT_EQ(s.EnableLog, c.enable_log);
  }
  Setting s;
  EXPECT_FALSE(codec::DecodeText(R"({"frequency":-1})", s, "Setting"));
  EXPECT_EQ(Json(ToValue(Setting{.Frequency = 5, .EnableLog = true})), R"({"frequency":5,"enable_log":true})");
}

}  // namespace
}  // namespace config
