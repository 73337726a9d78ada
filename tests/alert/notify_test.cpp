/*
 * Tests how notification settings are loaded at start-up and saved, how secrets are masked in
 * logs, and what the in-app notifier prints and emits. NotifySettingsTest gives each load a fresh
 * config store and makes it the process-wide gNotifyStore before loading, so that SaveNotifyConfig
 * writes through the test's own store. TearDown clears that global because the store it points
 * into dies with the fixture. InAppNotifierTest builds one alert whose rule name holds a newline
 * and a terminal escape sequence. Results are read from the Environment's captured log, from the
 * files on disk and from standard output captured through gtest.
 */
#include "alert/notify.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "alert/in_app_notifier.h"
#include "logger/json_logger.h"
#include "alert_test_support.h"

namespace alert {
namespace {

using alert_test::Environment;
using namespace test_support;

// The exact text a first start writes: keys in alphabetical order, empty strings quoted, port 25
// and five-second timeouts.
constexpr std::string_view kFirstNotifyFile =
    "email_password: \"\"\n"
    "email_port: 25\n"
    "email_server: \"\"\n"
    "email_to: \"\"\n"
    "email_username: \"\"\n"
    "local_timeout: 5\n"
    "webhook_timeout: 5\n"
    "webhook_url: \"\"\n";

class NotifySettingsTest : public ::testing::Test {
 protected:
  // gNotifyStore points into store_, which the fixture destroys, so it is cleared here before any
  // later test can use it.
  void TearDown() override { gNotifyStore = nullptr; }
  // The start-up step on a store of the test's own, made the process-wide one.
  std::optional<NotifyStartupFailure> Load() {
    // Each call makes a new store, so a second Load acts as a restart that reads the file the
    // first one wrote. The global is set before loading, so code reached during the load sees this
    // store.
    store_ = std::make_unique<config::Store>(kNotifyFileMode);
    gNotifyStore = store_.get();
    // An empty optional means success; otherwise it describes why start-up must stop.
    return loadNotifySettings(*store_, env_.dir().path());
  }
  std::string NotifyFile() { return env_.dir().File("notify.yaml"); }

  Environment env_;
  std::unique_ptr<config::Store> store_;
};

// The length of the defaults text is pinned. The file is created at 0600 because it will hold the
// mail password. A second load only reads the file: its text is unchanged and it still holds eight
// keys.
TEST_F(NotifySettingsTest, FirstStartWritesTheDefaultsPrivatelyAndARestartLeavesThem) {
  EXPECT_EQ(defaultNotifyConfig.size(), 176u);
  ASSERT_FALSE(Load());
  EXPECT_EQ(ReadText(NotifyFile()), kFirstNotifyFile);
  EXPECT_EQ(ModeOf(NotifyFile()), 0600u);
  EXPECT_EQ(store_->GetInt64("email_port"), 25);
  EXPECT_EQ(store_->Listing().AsObject().size(), 8u);

  ASSERT_FALSE(Load());
  EXPECT_EQ(ReadText(NotifyFile()), kFirstNotifyFile);
  EXPECT_EQ(store_->GetInt64("webhook_timeout"), 5);
  EXPECT_EQ(store_->GetString("email_password"), "");
}

// A YAML flow sequence left unclosed makes the read fail. The failure is returned, and the file is
// neither repaired nor replaced by defaults.
TEST_F(NotifySettingsTest, AFileThatCannotBeReadStopsStartUp) {
  WriteText(NotifyFile(), "email_port: [25\n");
  auto failure = Load();
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->message, "读取配置文件失败：");
  EXPECT_EQ(ReadText(NotifyFile()), "email_port: [25\n");  // left as it was

  // A file that lacks keys is read as it is, without defaults.
  WriteText(NotifyFile(), "webhook_url: http://127.0.0.1/hook\n");
  // A key absent from the file reads as zero, not as its default of 25.
  ASSERT_FALSE(Load());
  EXPECT_EQ(store_->GetInt64("email_port"), 0);
}

// The file starts at 0644 and holds a key Notify does not model. Saving tightens the mode to 0600
// and keeps email_timeout. The password is stored in clear because the notifiers read it from the
// store.
TEST_F(NotifySettingsTest, SaveAppliesWritesAtMode0600AndKeepsHandAddedKeys) {
  WriteText(NotifyFile(), "email_port: 25\nemail_timeout: 7\n");
  ::chmod(NotifyFile().c_str(), 0644);
  ASSERT_FALSE(Load());
  Notify n;
  n.EmailUsername = "ops@example.com";
  n.EmailPassword = "s3cret-pass";
  n.EmailServer = "127.0.0.1";
  n.EmailPort = 2525;
  n.EmailTo = "a@example.com b@example.com";
  n.WebHookUrl = "https://127.0.0.1/robot/send?access_token=tok123";
  n.WebHookTimeout = 3;
  n.LocalTimeout = 10;
  ASSERT_TRUE(SaveNotifyConfig(n));
  EXPECT_EQ(store_->GetString("email_password"), "s3cret-pass");  // the notifiers read it in clear
  EXPECT_EQ(store_->GetInt64("email_timeout"), 7);
  EXPECT_EQ(ModeOf(NotifyFile()), 0600u);
  const std::string file = ReadText(NotifyFile());
  EXPECT_NE(file.find("email_password: s3cret-pass\n"), std::string::npos) << file;
  EXPECT_NE(file.find("email_timeout: 7\n"), std::string::npos);
  EXPECT_NE(file.find("email_port: 2525\n"), std::string::npos);

  // The "Save Notify" log entry shows the masked config: the password is replaced and the webhook
  // keeps everything up to and including '?'. Non-secret keys and the hand-added email_timeout
  // appear as they are.
  auto saved = env_.log().WithMessage("Save Notify");
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].level, logger::Level::kInfo);
  const codec::Value& config = saved[0].Find("config")->value;
  EXPECT_EQ(config.Find("email_password")->AsString(), "******");
  EXPECT_EQ(config.Find("webhook_url")->AsString(), "https://127.0.0.1/robot/send?******");
  EXPECT_EQ(config.Find("email_username")->AsString(), "ops@example.com");
  EXPECT_EQ(config.Find("email_timeout")->ToDouble(), 7);
}

// The store is pointed at a file inside a folder that does not exist, so the write fails and the
// error names that path. The new value is still in the store, so the in-memory update takes effect
// even when the write fails.
TEST_F(NotifySettingsTest, AFailedWriteIsReturnedWithTheNewValuesInEffect) {
  ASSERT_FALSE(Load());
  store_->SetFilePath(env_.dir().File("missing/notify.yaml"));
  Notify n;
  n.EmailServer = "mail.example.com";
  utils::Status st = SaveNotifyConfig(n);
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().text.find("missing/notify.yaml"), std::string::npos) << st.error().text;
  EXPECT_EQ(store_->GetString("email_server"), "mail.example.com");
}

// Only a non-empty password, whether string or number, becomes "******". An empty or null password
// stays as it is, so an unset one still shows as unset. For the webhook only the text after '?' is
// masked, and a URL ending in a bare '?' is left unchanged.
TEST(MaskSecretsTest, HidesThePasswordAndTheWebhookQueryOnly) {
  struct Case {
    const char* key;
    codec::Value value;
    codec::Value masked;
  };
  const Case cases[] = {
      {"email_password", "hunter2", "******"},
      {"email_password", "", ""},
      {"email_password", codec::Value(), codec::Value()},
      {"email_password", int64_t{123456}, "******"},
      {"webhook_url", "https://h/send?access_token=abc&x=1", "https://h/send?******"},
      {"webhook_url", "https://h/hook", "https://h/hook"},
      {"webhook_url", "https://h/hook?", "https://h/hook?"},
      {"email_username", "me@example.com", "me@example.com"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    codec::Value out = MaskSecrets(codec::Value::Map({{c.key, c.value}}));
    const codec::Value* got = out.Find(c.key);
    ASSERT_NE(got, nullptr);
    // The kind is compared first, so a null must stay null rather than turn into a string.
    ASSERT_EQ(got->kind(), c.masked.kind());
    if (got->kind() == codec::Value::Kind::kString) {
      EXPECT_EQ(got->AsString(), c.masked.AsString());
    }
  }
  // The page's record keeps its member order.
  Notify n;
  n.EmailPassword = "p";
  codec::Value masked = MaskSecrets(ToValue(n));
  // Masking replaces the value in place, so email_password keeps third position in the record.
  EXPECT_EQ(masked.AsObject().at(2).first, "email_password");
  EXPECT_EQ(masked.AsObject().at(2).second.AsString(), "******");
}

// The system logger writes both to a file and to standard output. SaveNotifyConfig logs "Save
// Notify", and the test logs "SaveNotify" itself through the same masker. Neither output may
// contain the secret text, and both must show the mask.
TEST_F(NotifySettingsTest, NoSecretReachesALogFileOrStandardOutput) {
  ASSERT_FALSE(Load());
  const std::string log_path = env_.dir().File("app.log");
  int fd = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0666);
  ASSERT_GE(fd, 0);
  logger::Options options;
  options.outputs = {logger::Output{fd, log_path, true}, logger::StdoutOutput()};
  options.failure_outputs = {logger::StdoutOutput()};
  logger::JsonLogger json(std::move(options));
  logger::Logger* saved = logger::SystemLogger;
  logger::SystemLogger = &json;

  Notify n;
  n.EmailPassword = "pw-very-secret";
  n.WebHookUrl = "https://127.0.0.1/robot/send?access_token=token-very-secret";
  ::testing::internal::CaptureStdout();
  utils::Status st = SaveNotifyConfig(n);
  // The same masking serves the page's own record of the argument.
  logger::SystemLogger->Info("SaveNotify", {logger::Any("notify", MaskSecrets(ToValue(n)))});
  const std::string out = ::testing::internal::GetCapturedStdout();
  // The previous logger is restored before any ASSERT can return early, so a failing check does
  // not leave this test's logger installed.
  logger::SystemLogger = saved;
  ASSERT_TRUE(st);

  const std::string log = ReadText(log_path);
  EXPECT_NE(log.find("Save Notify"), std::string::npos);
  EXPECT_NE(out.find("SaveNotify"), std::string::npos);
  for (const std::string& text : {log, out}) {
    EXPECT_EQ(text.find("very-secret"), std::string::npos) << text;
    EXPECT_NE(text.find("******"), std::string::npos);
  }
}

// The rule name carries a newline, a fake "ALERT" line and an escape sequence that clears the
// terminal, to check how the printed line handles them.
class InAppNotifierTest : public ::testing::Test {
 protected:
  InAppNotifierTest() {
    auto rule = std::make_shared<AlertRule>();
    rule->ID = "r1";
    rule->Name = "cpu\nALERT forged\x1b[2J";
    rule->MetricName = "total_cpu_percent";
    rule->Expression = "total_cpu_percent>80";
    alert_->Rule = rule;
    alert_->State = std::make_shared<AlertState>();
    metric_.Timestamp = metrics::Now();
    metric_.Name = "total_cpu_percent";
    metric_.Value = 93.5;
  }
  Environment env_;
  std::shared_ptr<Alert> alert_ = std::make_shared<Alert>();
  metrics::Metric metric_;
};

// The newline prints as \n and ESC as \x1b, so the output is one line with its only newline at the
// end. With a context installed, exactly one "AlertNotify" event carries the rule and then the
// metric; threshold_count is the unset 0.
TEST_F(InAppNotifierTest, WritesOneLineAndEmitsTheRuleAndTheMetric) {
  InAppNotifier notifier;
  EXPECT_EQ(notifier.Type(), "local");
  TestContext ctx;
  AppContext.store(&ctx);
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(notifier.Notify(alert_, metric_));
  const std::string out = ::testing::internal::GetCapturedStdout();

  EXPECT_EQ(out.rfind("In-app notification triggered for alert: {r1 cpu\\nALERT forged\\x1b[2J ", 0), 0u)
      << out;
  EXPECT_EQ(out.find('\n'), out.size() - 1);
  EXPECT_NE(out.find(" total_cpu_percent 93.5 "), std::string::npos) << out;

  auto events = ctx.Events("AlertNotify");
  ASSERT_EQ(events.size(), 1u);
  ASSERT_EQ(events[0].items.size(), 2u);
  EXPECT_EQ(events[0].items[0].Find("name")->AsString(), alert_->Rule->Name);
  EXPECT_EQ(events[0].items[0].Find("threshold_count")->AsInt(), 0);
  EXPECT_EQ(events[0].items[1].Find("value")->AsDouble(), 93.5);
  EXPECT_NE(events[0].items[1].Find("labels"), nullptr);
}

// This test installs no context and checks only the printed prefix.
TEST_F(InAppNotifierTest, WithoutAWindowOnlyTheLine) {
  InAppNotifier notifier;
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(notifier.Notify(alert_, metric_));
  EXPECT_EQ(::testing::internal::GetCapturedStdout().rfind("In-app notification triggered for alert: ", 0), 0u);
}

}  // namespace
}  // namespace alert
