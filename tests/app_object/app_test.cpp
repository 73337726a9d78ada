// The application object through its page bindings: early calls, start-up,
// and the seven operations with their records and results. Each test runs
// in a process of its own (gtest_discover_tests), as start-up is once per
// process.
#include "application.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "alert/email_template.h"
#include "alert/engine.h"
#include "alert/notify.h"
#include "app/app_dir.h"
#include "config/setting.h"
#include "monitor/scheduler.h"
#include "support/capture_logger.h"
#include "support/eventually.h"
#include "support/file_util.h"
#include "support/temp_dir.h"
#include "support/test_context.h"

namespace {

using namespace test_support;

// Points the global folder record at a record whose DataDir is the temporary folder, so every
// store reads and writes there. The previous record is put back in TearDown.
class AppObject : public ::testing::Test {
 protected:
  void SetUp() override {
    dirs_.AppName = "Corvanta";
    dirs_.DataDir = dir_.path();
    saved_dirs_ = app::AppDirs;
    app::AppDirs = &dirs_;
  }
  // Collection is stopped only when startup ran. Setting the interval to 0 and restarting under
  // the scheduler mutex ends further runs, and the task manager is then taken out of the global.
  // The context is drained and the globals are reset before the next test.
  void TearDown() override {
    if (started_) {
      monitor::UpdateInterval(0);
      std::lock_guard lock(monitor::gSchedulerMutex);
      monitor::RestartScheduler();
      // No run is left: close the pool, joining its workers, so that none
      // that has ended is still unjoined when the process exits.
      if (monitor::TaskManager* manager = monitor::gTaskManager.exchange(nullptr))
        manager->pool.reset();
    }
    ctx_.Drain();
    AppContext.store(nullptr);
    alert::gAlertEngine.store(nullptr);
    app::AppDirs = saved_dirs_;
  }

  // The start-up steps that come before the window.
  void Stores(const std::string& config_yaml = "", const std::string& notify_yaml = "") {
    // Only non-empty texts are written, so an empty argument leaves the folder as it is. The steps
    // run in a fixed order: template functions, email template, notify settings, config, then an
    // interval of 1.
    if (!config_yaml.empty()) std::ofstream(File("config.yaml")) << config_yaml;
    if (!notify_yaml.empty()) std::ofstream(File("notify.yaml")) << notify_yaml;
    alert::InitTemplateFuncs();
    alert::InitEmailTemplate();
    alert::LoadNotifyConfig();
    config::InitConfig(dir_.path());
    monitor::UpdateInterval(1);
  }
  // Marks the fixture as started so that TearDown stops the scheduler this call launched.
  void Startup() {
    app_->startup(&ctx_);
    started_ = true;
  }
  // Arguments are a JSON array text, one element per parameter of the bound method, parsed before
  // dispatch.
  utils::Result<std::string> Call(std::string_view method, const std::string& args_json) {
    return bound_->Invoke(method, nlohmann::json::parse(args_json));
  }
  std::string File(const std::string& name) const { return dir_.File(name); }

  CaptureLoggers logs_;
  TestContext ctx_;
  std::shared_ptr<App> app_ = NewApp();
  std::shared_ptr<shell::Bindings> bound_ = BindApp(app_);
  TempDir dir_;
  app::AppDir dirs_;
  const app::AppDir* saved_dirs_ = nullptr;
  bool started_ = false;
};

// The bound object is named App, and its methods are listed in alphabetical order.
TEST_F(AppObject, BindsTheSevenOperations) {
  EXPECT_EQ(bound_->object(), "App");
  EXPECT_EQ(bound_->Methods(),
            (std::vector<std::string>{"GetAlerts", "GetConfig", "GetNotifyConfig", "GetSysInfo",
                                      "SaveAlert", "SaveConfig", "SaveNotifyConfig"}));
}

// Before startup, reads answer from the stores while saves fail with kNotStartedError.
// config.yaml, alert.json and the Config log record stay untouched. GetAlerts gives a null
// notify_type and an empty list.
TEST_F(AppObject, EarlyCallsAnswerOrRejectWithoutSavingAnything) {
  Stores();
  auto alerts = Call("GetAlerts", "[]");
  ASSERT_TRUE(alerts);
  EXPECT_EQ(*alerts, R"({"notify_type":null,"alerts":[]})");

  const std::string config_before = ReadText(File("config.yaml"));
  auto save = Call("SaveConfig", R"([{"frequency":5,"enable_log":false}])");
  ASSERT_FALSE(save);
  EXPECT_EQ(save.error().text, kNotStartedError);
  EXPECT_EQ(ReadText(File("config.yaml")), config_before);
  EXPECT_EQ(logs_.system.Count("Config"), 0u);

  auto save_alert = Call("SaveAlert", R"([[{"id":"a","metric_name":"x","expression":"x>1"}],["local"]])");
  ASSERT_FALSE(save_alert);
  EXPECT_EQ(save_alert.error().text, kNotStartedError);
  EXPECT_FALSE(std::filesystem::exists(File("alert.json")));

  // The stores need no window.
  EXPECT_TRUE(Call("GetConfig", "[]"));
  EXPECT_TRUE(Call("GetNotifyConfig", "[]"));
}

// After startup, the app and the global share one context and the alert engine exists. One
// listener each is registered for saveAlert and updateFrequency, the interval follows the file's
// frequency of 3, and alert.json is created.
TEST_F(AppObject, StartupWiresTheRunningSystem) {
  Stores("frequency: 3\nenable_log: true\n");
  Startup();
  EXPECT_EQ(app_->ctx.load(), &ctx_);
  EXPECT_EQ(AppContext.load(), &ctx_);
  ASSERT_NE(alert::gAlertEngine.load(), nullptr);
  EXPECT_EQ(ctx_.Listeners("saveAlert"), 1u);
  EXPECT_EQ(ctx_.Listeners("updateFrequency"), 1u);
  EXPECT_EQ(monitor::gInterval.load(), 3u);
  EXPECT_TRUE(std::filesystem::exists(File("alert.json")));

  auto restarted = logs_.system.WithMessage("Scheduler restarted");
  ASSERT_EQ(restarted.size(), 1u);
  EXPECT_EQ(restarted[0].Get("interval"), "3");
  // The first run begins at once, over the six collectors in order.
  ASSERT_TRUE(Eventually([&] { return ctx_.Events("updateMonitorDataList").size() >= 6; }));
  std::vector<std::string> names;
  for (const auto& c : monitor::gTaskManager.load()->collectors) names.push_back(c->Name());
  EXPECT_EQ(names, (std::vector<std::string>{"cpu_collector", "cpu_core_collector", "memory_collector",
                                             "network_collector", "disk_collector", "process_collector"}));

  // The default rules and notify types, from the file just created.
  auto alerts = Call("GetAlerts", "[]");
  ASSERT_TRUE(alerts);
  auto json = nlohmann::json::parse(*alerts);
  // The newly created alert file holds two default rules and a notify list of local.
  EXPECT_EQ(json["notify_type"], nlohmann::json::array({"local"}));
  EXPECT_EQ(json["alerts"].size(), 2u);
}

// With no frequency in the file the interval is 0, the start is logged as failed, and no restart
// is logged.
TEST_F(AppObject, AFrequencyOfZeroOrNoneStartsNoCollection) {
  Stores("enable_log: true\n");
  Startup();
  EXPECT_EQ(monitor::gInterval.load(), 0u);
  EXPECT_EQ(logs_.system.Count("Failed to start scheduled tasks"), 1u);
  EXPECT_EQ(logs_.system.Count("Scheduler restarted"), 0u);
}

// SaveConfig answers null and logs Config with its arguments before Save Config. It writes the
// file and restarts the scheduler. The second restart record carries the new interval of 5, since
// the first comes from startup.
TEST_F(AppObject, SaveConfigLogsSavesAndRestarts) {
  Stores();
  Startup();
  auto saved = Call("SaveConfig", R"([{"frequency":5,"enable_log":true}])");
  ASSERT_TRUE(saved) << saved.error().text;
  EXPECT_EQ(*saved, "null");

  std::vector<std::string> order;
  for (const auto& r : logs_.system.Records())
    if (r.msg == "Config" || r.msg == "Save Config") order.push_back(r.msg);
  EXPECT_EQ(order, (std::vector<std::string>{"Config", "Save Config"}));
  auto config = logs_.system.WithMessage("Config")[0];
  EXPECT_EQ(config.level, logger::Level::kInfo);
  EXPECT_EQ(config.Get("save dir========"), R"({"frequency":5,"enable_log":true})");
  EXPECT_NE(ReadText(File("config.yaml")).find("frequency: 5"), std::string::npos);
  ASSERT_TRUE(logs_.system.WaitFor("Scheduler restarted", 2));
  EXPECT_EQ(logs_.system.WithMessage("Scheduler restarted")[1].Get("interval"), "5");

  // "frequency" absent: 0, and collection stops.
  ASSERT_TRUE(Call("SaveConfig", R"([{"enable_log":true}])"));
  ASSERT_TRUE(logs_.system.WaitFor("Failed to start scheduled tasks", 1));
  EXPECT_EQ(monitor::gInterval.load(), 0u);
}

// Keys unknown to the program survive in both listings. GetConfig lists its keys in alphabetical
// order.
TEST_F(AppObject, StoreListingsKeepKeysAddedByHand) {
  Stores("frequency: 1\nenable_log: false\nextra_key: hand made\n",
         "local_timeout: 5\nemail_password: secret\nmy_note: kept\n");
  auto config = Call("GetConfig", "[]");
  ASSERT_TRUE(config);
  EXPECT_EQ(*config, R"({"enable_log":false,"extra_key":"hand made","frequency":1})");
  auto notify = Call("GetNotifyConfig", "[]");
  ASSERT_TRUE(notify);
  auto json = nlohmann::json::parse(*notify);
  EXPECT_EQ(json["my_note"], "kept");
  EXPECT_EQ(json["email_password"], "secret");  // the page edits it
}

// The SaveNotify record holds neither the password nor the webhook token; the password shows as
// ******, while the username is logged as given.
TEST_F(AppObject, SaveNotifyConfigKeepsSecretsOutOfTheLog) {
  Stores();
  auto saved = Call("SaveNotifyConfig",
                    R"([{"local_timeout":5,"email_username":"me@example.com","email_password":"p4ss",
                         "email_server":"smtp.example.com","email_port":587,"email_to":"you@example.com",
                         "webhook_url":"https://robot.example.com/send?access_token=t0ken",
                         "webhook_timeout":10}])");
  ASSERT_TRUE(saved) << saved.error().text;
  auto records = logs_.system.WithMessage("SaveNotify");
  ASSERT_EQ(records.size(), 1u);
  const std::string logged = records[0].Get("notify");
  EXPECT_EQ(logged.find("p4ss"), std::string::npos) << logged;
  EXPECT_EQ(logged.find("t0ken"), std::string::npos) << logged;
  EXPECT_NE(logged.find(R"("email_password":"******")"), std::string::npos) << logged;
  EXPECT_NE(logged.find(R"("email_username":"me@example.com")"), std::string::npos) << logged;
  // The file and the store keep the real values.
  EXPECT_NE(ReadText(File("notify.yaml")).find("p4ss"), std::string::npos);
  EXPECT_EQ(nlohmann::json::parse(*Call("GetNotifyConfig", "[]"))["email_password"], "p4ss");
}

// A null notify list is answered as null, and the saved rule's last_trigger is the zero time. The
// log record's fields come in the order alertList, notifyType.
TEST_F(AppObject, SaveAlertThenGetAlertsAnswersTheSavedRules) {
  Stores();
  Startup();
  const std::string rule =
      R"({"id":"r1","name":"temp","metric_name":"cpu_temperature","expression":"$cpu_temperature == 0",)"
      R"("enabled":true,"severity":"warning","operator":"==","threshold":0,"threshold_count":3})";
  auto saved = Call("SaveAlert", "[[" + rule + "],null]");
  ASSERT_TRUE(saved) << saved.error().text;
  EXPECT_EQ(*saved, "null");
  auto records = logs_.system.WithMessage("Alert List");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].fields[0].key, "alertList");
  EXPECT_EQ(records[0].fields[1].key, "notifyType");

  // The engine reloads on its listener's thread.
  ASSERT_TRUE(Eventually([&] {
    auto json = nlohmann::json::parse(*Call("GetAlerts", "[]"));
    return json["alerts"].size() == 1 && json["alerts"][0]["id"] == "r1";
  }));
  auto json = nlohmann::json::parse(*Call("GetAlerts", "[]"));
  EXPECT_TRUE(json["notify_type"].is_null());
  EXPECT_EQ(json["alerts"][0]["threshold_count"], 3);
  EXPECT_EQ(json["alerts"][0]["last_trigger"], "0001-01-01T00:00:00Z");

  // No rules at all: an empty list, never null.
  ASSERT_TRUE(Call("SaveAlert", R"([[],["local"]])"));
  ASSERT_TRUE(Eventually([&] {
    return nlohmann::json::parse(*Call("GetAlerts", "[]")) ==
           nlohmann::json::parse(R"({"notify_type":["local"],"alerts":[]})");
  }));
}

// A string where threshold needs a number fails decoding. The error therefore begins with error
// parsing arguments, and the operation never logs Alert List.
TEST_F(AppObject, UndecodableArgumentsAreRejectedBeforeTheOperation) {
  Stores();
  Startup();
  auto saved = Call("SaveAlert", R"([[{"threshold":"high"}],["local"]])");
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().text.rfind("error parsing arguments: ", 0), 0u) << saved.error().text;
  EXPECT_EQ(logs_.system.Count("Alert List"), 0u);
}

// Each call gathers the information again and logs it, so two calls give two System Infox records.
// cpu_cores must be an integer, and the logged JSON starts with hostname.
TEST_F(AppObject, GetSysInfoGathersAnewAndLogsEachTime) {
  Stores();
  for (int i = 0; i < 2; ++i) {
    auto info = Call("GetSysInfo", "[]");
    ASSERT_TRUE(info);
    auto json = nlohmann::json::parse(*info);
    for (const char* key : {"hostname", "cpu_model", "cpu_cores", "public_ip", "local_ip", "total_memory_gb"})
      EXPECT_TRUE(json.contains(key)) << key;
    EXPECT_TRUE(json["cpu_cores"].is_number_integer());
  }
  auto records = logs_.monitor.WithMessage("System Infox");
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].Get("sysInfo").rfind(R"({"hostname":)", 0), 0u);
}

}  // namespace
