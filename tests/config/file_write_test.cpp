// Whole-file saves of the settings files: writing through symbolic links,
// what each of the three files does when a link leads nowhere, and the
// temporaries that interrupted saves leave behind.
#include "config/file_write.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <thread>

#include "alert/alert_test_support.h"
#include "alert/engine.h"
#include "alert/notify.h"
#include "alert/rule.h"
#include "app/temp_files.h"
#include "config/setting.h"
#include "config/store.h"

namespace config {
namespace {

namespace fs = std::filesystem;
using namespace test_support;

// Returns the folder's file names, sorted so that expected listings compare regardless of
// directory order. directory_iterator already leaves out "." and "..".
std::vector<std::string> Entries(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Builds a leftover temporary's name: a dot, the file name, ".tmp-", the writer's process id and a
// per-save counter. For example, Temp("config.yaml", 42, 7) gives ".config.yaml.tmp-42-7".
std::string Temp(const std::string& file, pid_t pid, int n = 0) {
  return "." + file + ".tmp-" + std::to_string(pid) + "-" + std::to_string(n);
}

// A process that has ended and been reaped: its id names no process.
pid_t EndedPid() {
  // The child exits at once, and waitpid reaps it so the id no longer names even a zombie.
  const pid_t pid = fork();
  if (pid == 0) _exit(0);
  waitpid(pid, nullptr, 0);
  return pid;
}

// A process that lives until the end of the scope.
class LiveProcess {
 public:
  // The child blocks in pause until a signal arrives, while the parent keeps the child's id.
  LiveProcess() : pid_(fork()) {
    if (pid_ == 0) {
      pause();
      _exit(0);
    }
  }
  // SIGKILL cannot be caught, and the wait reaps the child so it does not linger as a zombie after
  // the test.
  ~LiveProcess() {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_;
};

// Each case builds its links in the shared folder and saves through the first link. It then checks
// three things: each link is still a link with its target text unchanged, the end of the chain
// holds the bytes, and the end has the right mode. An existing file keeps its 0640, and a new one
// gets the 0600 asked for.
TEST(WriteThroughLinks, TheLinkStaysAndItsEndIsWritten) {
  TempDir dir;
  fs::create_directories(dir.File("real/deeper"));
  WriteText(dir.File("real/existing.yaml"), "old\n");
  chmod(dir.File("real/existing.yaml").c_str(), 0640);
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> links;  // link, target as written in the link
    std::string end;                                         // the file that gets the bytes
    mode_t mode;
  };
  const std::vector<Case> cases = {
      {"to an existing file",
       {{"a.yaml", dir.File("real/existing.yaml")}},
       "real/existing.yaml",
       0640},
      {"dangling, folder exists", {{"b.yaml", dir.File("real/new.yaml")}}, "real/new.yaml", 0600},
      {"relative to the link's folder",
       {{"real/deeper/c.yaml", "../rel.yaml"}},
       "real/rel.yaml",
       0600},
      {"a chain, relative and absolute",
       {{"d.yaml", "real/d1"},
        {"real/d1", dir.File("real/deeper/d2")},
        {"real/deeper/d2", "end.yaml"}},
       "real/deeper/end.yaml",
       0600},
  };
  // A umask of 022 removes no bits from 0600 or 0640. Setting it keeps the mode checks independent
  // of the runner's own mask, and the old mask is restored after the loop.
  const mode_t old_mask = umask(022);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& [link, target] : c.links) fs::create_symlink(target, dir.File(link));
    const std::string& first = c.links.front().first;
    // Relative targets resolve against the link's own folder. For example, "../rel.yaml" in
    // real/deeper leads to real/rel.yaml, and "end.yaml" in d2's folder leads to
    // real/deeper/end.yaml.
    ASSERT_TRUE(WriteFileAtomic(dir.File(first), "new\n", 0600));
    for (const auto& [link, target] : c.links) {
      EXPECT_TRUE(fs::is_symlink(dir.File(link))) << link;
      EXPECT_EQ(fs::read_symlink(dir.File(link)).string(), target);
    }
    EXPECT_EQ(ReadText(dir.File(c.end)), "new\n");
    EXPECT_EQ(ModeOf(dir.File(c.end)), c.mode);
  }
  umask(old_mask);
  // The folders hold only what the cases created, so no temporary is left beside any written file.
  EXPECT_EQ(Entries(dir.File("real")),
            (std::vector<std::string>{"d1", "deeper", "existing.yaml", "new.yaml", "rel.yaml"}));
  EXPECT_EQ(Entries(dir.File("real/deeper")),
            (std::vector<std::string>{"c.yaml", "d2", "end.yaml"}));
}

// Each message names the resolved end path, except for the loop, where it names the link itself.
// The link stays in place, nothing new appears, and the linked folder stays empty.
TEST(WriteThroughLinks, FailuresNameTheFileThatCouldNotBeWritten) {
  TempDir dir;
  fs::create_symlink("missing/config.yaml", dir.File("missing-folder"));
  fs::create_symlink("loop2", dir.File("loop1"));
  fs::create_symlink("loop1", dir.File("loop2"));
  fs::create_directory(dir.File("folder"));
  fs::create_symlink("folder", dir.File("to-folder"));
  struct Case {
    std::string link;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"missing-folder", "open " + dir.path() + "/missing/config.yaml: no such file or directory"},
      {"loop1", "open " + dir.File("loop1") + ": too many levels of symbolic links"},
      {"to-folder", "open " + dir.path() + "/folder: is a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    auto written = WriteFileAtomic(dir.File(c.link), "x", 0644);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().text, c.error);
    EXPECT_TRUE(fs::is_symlink(dir.File(c.link)));
  }
  EXPECT_EQ(Entries(dir.path()),
            (std::vector<std::string>{"folder", "loop1", "loop2", "missing-folder", "to-folder"}));
  EXPECT_TRUE(fs::is_empty(dir.File("folder")));

  // A chain one link longer than the kernel's bound is refused; one at the
  // bound is followed.
  for (int i = 0; i < 41; ++i)
    fs::create_symlink("c" + std::to_string(i + 1), dir.File("c" + std::to_string(i)));
  // c0 through c40 form a chain ending at c41, which does not exist. Starting at c1 crosses 40
  // links and the save creates c41, while starting at c0 crosses 41 links and fails.
  ASSERT_TRUE(WriteFileAtomic(dir.File("c1"), "end", 0644));
  EXPECT_EQ(ReadText(dir.File("c41")), "end");
  EXPECT_FALSE(WriteFileAtomic(dir.File("c0"), "x", 0644));
}

// Each settings file behind a dangling link, with and without the folder
// the link leads to.
class DanglingLinkTest : public ::testing::Test {
 protected:
  // The links lead out of the data folder, so it is a folder of its own
  // inside the test's folder.
  void SetUp() override {
    // The data folder and "elsewhere" are siblings, so a link written as "../elsewhere/name"
    // inside the data folder resolves within the test's folder.
    fs::create_directory(DataDir());
    fs::create_directory(Data("elsewhere"));
    env_.dirs().DataDir = DataDir();
  }
  // The program never ends its engine; a test ends the one it started.
  void TearDown() override { delete alert::gAlertEngine.exchange(nullptr); }
  // Gives the path of an entry directly inside the test's folder, one level above the data folder.
  std::string Data(const std::string& name) { return env_.dir().File(name); }
  std::string DataDir() { return Data("data"); }

  alert_test::Environment env_;
};

// Every settings file is missing but sits behind a dangling link. The loaders must create each
// link's end in "elsewhere", with notify.yaml at mode 0600, and leave the links as links.
// loadAlerts also succeeds, with two rules.
TEST_F(DanglingLinkTest, FirstStartCreatesTheLinksEndAndKeepsTheLink) {
  for (const char* name : {"config.yaml", "notify.yaml", "alert.json"})
    fs::create_symlink(std::string("../elsewhere/") + name, DataDir() + "/" + name);

  // The number given to Store is the mode its saves use, as the 0600 check on notify.yaml bears
  // out.
  Store settings(0644);
  EXPECT_FALSE(LoadSettings(settings, DataDir()));
  Store notify(0600);
  EXPECT_FALSE(alert::loadNotifySettings(notify, DataDir()));
  TestContext ctx;
  AppContext.store(&ctx);
  auto rules = alert::loadAlerts();
  ASSERT_TRUE(rules) << rules.error().text;
  ASSERT_TRUE(rules->Alerts);
  EXPECT_EQ(rules->Alerts->size(), 2u);

  for (const char* name : {"config.yaml", "notify.yaml", "alert.json"})
    EXPECT_TRUE(fs::is_symlink(DataDir() + "/" + name)) << name;
  EXPECT_EQ(ReadText(Data("elsewhere/config.yaml")), "enable_log: true\nfrequency: 1\n");
  EXPECT_EQ(ModeOf(Data("elsewhere/notify.yaml")), 0600u);
  EXPECT_NE(ReadText(Data("elsewhere/notify.yaml")).find("email_port: 25\n"), std::string::npos);
  EXPECT_TRUE(ReadText(Data("elsewhere/alert.json"))
                  .starts_with("{\n  \"notify_type\": [\n    \"local\"\n"));
  EXPECT_EQ(Entries(Data("elsewhere")),
            (std::vector<std::string>{"alert.json", "config.yaml", "notify.yaml"}));
}

// When the link's folder is missing, both YAML loaders return a write failure carrying the open
// error for the resolved path. InitConfig exits with code 1, and the alert engine still starts
// with an empty rule list and no notify type. No folder is created along the way.
TEST_F(DanglingLinkTest, AMissingFolderStopsTheYamlFilesAndLeavesTheEngineWithoutRules) {
  for (const char* name : {"config.yaml", "notify.yaml", "alert.json"})
    fs::create_symlink(std::string("../gone/") + name, DataDir() + "/" + name);
  const std::string gone = DataDir() + "/../gone/";

  Store settings(0644);
  auto config_failure = LoadSettings(settings, DataDir());
  ASSERT_TRUE(config_failure);
  EXPECT_EQ(config_failure->message, "写入配置文件失败：");
  EXPECT_EQ(config_failure->error.text, "open " + gone + "config.yaml: no such file or directory");

  Store notify(0600);
  auto notify_failure = alert::loadNotifySettings(notify, DataDir());
  ASSERT_TRUE(notify_failure);
  EXPECT_EQ(notify_failure->message, "写入配置文件失败：");
  EXPECT_EQ(notify_failure->error.text, "open " + gone + "notify.yaml: no such file or directory");

  // The fatal record ends start-up.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The echoing logger copies fatal records to stderr, where EXPECT_EXIT matches them. It replaces
  // the environment's logger only for the death test.
  test_support::CaptureLogger echo(test_support::CaptureLogger::Fatal::kEchoFatal);
  logger::SystemLogger = &echo;
  EXPECT_EXIT(InitConfig(DataDir()), ::testing::ExitedWithCode(1),
              "写入配置文件失败： error=open .*/gone/config.yaml: no such file or directory");
  logger::SystemLogger = &env_.log();

  TestContext ctx;
  AppContext.store(&ctx);
  alert::StartAlertEngine({});
  const auto records = env_.log().Records();
  std::vector<std::string> messages;
  for (const auto& r : records) messages.push_back(r.msg);
  // The engine logs that alerts were loaded before the failed save, the failed default creation
  // and the final load error.
  EXPECT_EQ(messages, (std::vector<std::string>{"Alerts loaded", "保存配置文件失败：",
                                                "创建默认配置文件失败：", "Error loading alerts"}));
  // Despite the failures the engine exists. Its rules hold an allocated but empty list, NotifyType
  // stays unset, and no save event is emitted.
  ASSERT_NE(alert::gAlertEngine.load(), nullptr);
  alert::RuleNotifyType held = alert::gAlertEngine.load()->Rules();
  ASSERT_TRUE(held.Alerts);
  EXPECT_TRUE(held.Alerts->empty());
  EXPECT_FALSE(held.NotifyType);
  EXPECT_TRUE(ctx.Events("saveAlert").empty());

  for (const char* name : {"config.yaml", "notify.yaml", "alert.json"})
    EXPECT_TRUE(fs::is_symlink(DataDir() + "/" + name)) << name;
  EXPECT_FALSE(fs::exists(Data("gone")));
}

// Before writing config.yaml, the save removes that file's temporaries in three cases: the writer
// is gone, the id is this process's with no save in flight, or the file is older than the live
// process with that id. Names off the exact pattern, and other files' temporaries, are kept.
TEST(StaleTemporaries, OnlyThoseWhoseWriterIsGoneAreRemovedBeforeASave) {
  TempDir dir;
  LiveProcess live;
  const pid_t ended = EndedPid();
  const std::vector<std::string> stale = {
      Temp("config.yaml", ended, 7),
      Temp("config.yaml", getpid(), 123456),  // this process, from no save under way
      Temp("config.yaml", live.pid(), 2),     // the live process started after it was written
  };
  const std::vector<std::string> kept = {
      Temp("config.yaml", live.pid(), 1),  // a save under way in another process
      Temp("notify.yaml", ended, 1),       // another file's: its own saves sweep it
      ".config.yaml.tmp-x-1",
      ".config.yaml.tmp-" + std::to_string(ended),
      "config.yaml.tmp-" + std::to_string(ended) + "-1",
      ".config.yaml.tmp-" + std::to_string(ended) + "-1.bak",
  };
  for (const auto& name : stale) WriteText(dir.File(name), "half");
  for (const auto& name : kept) WriteText(dir.File(name), "half");
  const timespec long_ago[2] = {{946684800, 0}, {946684800, 0}};  // 2000-01-01
  // Only this file is back-dated to well before the live process started. The live process's other
  // temporary keeps its fresh time and survives.
  ASSERT_EQ(utimensat(AT_FDCWD, dir.File(stale[2]).c_str(), long_ago, 0), 0);

  // After the save, the folder must hold exactly the kept names plus the saved file, sorted the
  // same way Entries sorts.
  ASSERT_TRUE(WriteFileAtomic(dir.File("config.yaml"), "a: 1\n", 0644));
  std::vector<std::string> expected = kept;
  expected.push_back("config.yaml");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Entries(dir.path()), expected);
}

// Four threads each save the same file 40 times with 4096 bytes of their own letter. No save may
// fail by taking or removing another thread's temporary, and in the end only the file itself
// remains.
TEST(StaleTemporaries, ConcurrentSavesInOneProcessKeepEachOthersTemporaries) {
  TempDir dir;
  const std::string file = dir.File("alert.json");
  std::atomic<int> failures{0};
  std::vector<std::thread> savers;
  for (int t = 0; t < 4; ++t)
    savers.emplace_back([&, t] {
      for (int i = 0; i < 40; ++i)
        if (!WriteFileAtomic(file, std::string(4096, static_cast<char>('a' + t)), 0644)) ++failures;
    });
  for (auto& s : savers) s.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"alert.json"});
}

// Saves killed at random points never leave a damaged file, and whatever
// temporaries they leave go with the next save.
TEST(StaleTemporaries, SavesKilledMidwayLeaveAWholeFileAndTheNextSaveClearsUp) {
  // A 64 KiB text makes each write long enough that kills often land midway through a save.
  TempDir dir;
  const std::string file = dir.File("notify.yaml");
  const std::string old_text(64 * 1024, 'o');
  const std::string new_text(64 * 1024, 'n');
  ASSERT_TRUE(WriteFileAtomic(file, old_text, 0600));
  std::mt19937 random(1234);
  int left_behind = 0;
  // Each round forks a writer that saves in a loop until it is killed after a random pause under 3
  // ms. The file must then equal one whole text, and the fixed seed makes the pauses repeat from
  // run to run.
  for (int round = 0; round < 50; ++round) {
    const pid_t writer = fork();
    if (writer == 0) {
      // Odd rounds write the new text and even rounds the old one. The loop ends only with the
      // SIGKILL.
      for (;;) (void)WriteFileAtomic(file, (round % 2) ? new_text : old_text, 0600);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
    kill(writer, SIGKILL);
    waitpid(writer, nullptr, 0);
    const std::string text = ReadText(file);
    ASSERT_TRUE(text == old_text || text == new_text)
        << "round " << round << ": " << text.size() << " bytes";
    // Every entry besides notify.yaml is a leftover temporary. The count is reported as a test
    // property, not checked.
    left_behind += static_cast<int>(Entries(dir.path()).size()) - 1;
  }
  // All killed writers are gone, so this single save must sweep every leftover and keep mode 0600.
  ASSERT_TRUE(WriteFileAtomic(file, new_text, 0600));
  EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"notify.yaml"});
  EXPECT_EQ(ModeOf(file), 0600u);
  RecordProperty("temporaries_left_by_kills", left_behind);
}

}  // namespace
}  // namespace config
