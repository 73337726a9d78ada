/*
 * Tests the folder record built at start-up. NewAppDirs derives the config, cache, data and logs
 * folders under a home folder supplied through SetHomeLookup, creates them in order, and stops at
 * the first failure. getExecutableDir resolves the executable's folder from the paths set with
 * SetStartPaths. The fixture installs a home lookup that returns a temporary folder, and
 * afterwards it puts back the lookup and the real executable and working paths, so each test's
 * overrides end with that test. FolderStepTest runs the start-up probe as a child process so the
 * tests can see its exit status, its stderr and the files it removes.
 */
#include "app/app_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "test_support.h"

namespace app {
namespace {

namespace fs = std::filesystem;
using testing_support::ReadWholeFile;
using testing_support::RunChild;
using testing_support::TempDir;

// Every test gets a temporary home; the executable paths are put back.
class AppDirTest : public ::testing::Test {
 protected:
  // Each test gets its own home below the temporary folder. The lambda captures a copy of the path
  // string, not a reference to the fixture.
  void SetUp() override {
    home_ = tmp_.path() + "/home";
    fs::create_directory(home_);
    SetHomeLookup([h = home_]() -> utils::Result<std::string> { return h; });
  }
  // Clearing the lookup and setting the start paths back to the running binary and the current
  // folder undoes whatever a test set. Later tests in the same process then start from the real
  // values.
  void TearDown() override {
    SetHomeLookup(nullptr);
    SetStartPaths(fs::read_symlink("/proc/self/exe").string(), fs::current_path().string());
  }

  TempDir tmp_;
  std::string home_;
};

// ExecutableDir is compared with the canonical path of /proc/self/exe, so links in the test
// binary's path count as resolved. DesktopDir stays empty. The four folders named after the app
// must exist as directories afterwards.
TEST_F(AppDirTest, BuildsTheRecordAndCreatesTheFolders) {
  auto dirs = NewAppDirs("Corvanta");
  ASSERT_TRUE(dirs) << dirs.error().text;
  EXPECT_EQ(dirs->AppName, "Corvanta");
  EXPECT_EQ(dirs->ExecutableDir, fs::canonical("/proc/self/exe").parent_path().string());
  EXPECT_EQ(dirs->ConfigDir, home_ + "/Library/Application Support/Corvanta");
  EXPECT_EQ(dirs->CacheDir, home_ + "/Library/Caches/Corvanta");
  EXPECT_EQ(dirs->DataDir, home_ + "/Library/Application Support/Corvanta/Data");
  EXPECT_EQ(dirs->DesktopDir, "");
  EXPECT_EQ(dirs->LogsDir, home_ + "/Library/Logs/Corvanta");
  for (const auto* dir : {&dirs->ConfigDir, &dirs->CacheDir, &dirs->DataDir, &dirs->LogsDir})
    EXPECT_TRUE(fs::is_directory(*dir)) << *dir;
}

// Every folder is created in advance, with a file inside and mode 0700. This checks that
// NewAppDirs neither rewrites content nor resets permissions on folders that already exist.
TEST_F(AppDirTest, ExistingFoldersAndTheirContentStayUntouched) {
  const std::string data = home_ + "/Library/Application Support/Corvanta/Data";
  fs::create_directories(data);
  fs::create_directories(home_ + "/Library/Caches/Corvanta");
  fs::create_directories(home_ + "/Library/Logs/Corvanta");
  std::ofstream(data + "/config.yaml") << "frequency: 5\n";
  ::chmod(data.c_str(), 0700);

  auto dirs = NewAppDirs("Corvanta");
  ASSERT_TRUE(dirs) << dirs.error().text;
  EXPECT_EQ(ReadWholeFile(data + "/config.yaml"), "frequency: 5\n");
  EXPECT_EQ(fs::status(data).permissions(), fs::perms::owner_all);
}

// A plain file at Library/Caches makes the cache step fail. The config folder exists afterwards,
// while Data and Logs do not. This shows that config is made before cache, that data and logs come
// after it, and that the first failure ends the call.
TEST_F(AppDirTest, PlainFileNamedCachesStopsAtTheCacheFolder) {
  fs::create_directories(home_ + "/Library");
  std::ofstream(home_ + "/Library/Caches") << "";

  auto dirs = NewAppDirs("Corvanta");
  ASSERT_FALSE(dirs);
  // The error text names the blocking file, not the app's cache folder below it.
  EXPECT_EQ(dirs.error().text, "mkdir " + home_ + "/Library/Caches: not a directory");
  EXPECT_TRUE(fs::is_directory(home_ + "/Library/Application Support/Corvanta"));
  EXPECT_FALSE(fs::exists(home_ + "/Library/Application Support/Corvanta/Data"));
  EXPECT_FALSE(fs::exists(home_ + "/Library/Logs"));
}

// An empty app name is rejected before any folder is made, so the home stays empty.
TEST_F(AppDirTest, EmptyNameFailsAndCreatesNothing) {
  auto dirs = NewAppDirs("");
  ASSERT_FALSE(dirs);
  EXPECT_EQ(dirs.error().text, "invalid argument");
  EXPECT_TRUE(fs::is_empty(home_));
}

// The home lookup's error text comes back from NewAppDirs word for word.
TEST_F(AppDirTest, FailedHomeLookupIsReturnedUnchanged) {
  SetHomeLookup([]() -> utils::Result<std::string> { return utils::Unexpected("user: unknown userid 4242"); });
  auto dirs = NewAppDirs("Corvanta");
  ASSERT_FALSE(dirs);
  EXPECT_EQ(dirs.error().text, "user: unknown userid 4242");
}

// Each case sets the executable path and the result of the working-folder lookup. A symlink is
// followed to its target's folder, and relative paths are joined to the working folder with any
// leading ./ dropped. A missing or empty path gives a fixed error. A failed working-folder lookup
// returns its own error, and a path that does not exist fails at lstat with the full path.
TEST_F(AppDirTest, ExecutableDirFromTheStartPaths) {
  fs::create_directories(tmp_.path() + "/real/bin");
  std::ofstream(tmp_.path() + "/real/bin/prog") << "";
  fs::create_symlink(tmp_.path() + "/real/bin/prog", tmp_.path() + "/link");
  const std::string real_bin = tmp_.path() + "/real/bin";
  struct Case {
    std::optional<std::string> exe;
    utils::Result<std::string> cwd;
    std::string want;  // the folder, or the error text
    bool ok;
  };
  const Case cases[] = {
      {tmp_.path() + "/link", std::string("/"), real_bin, true},
      {"./bin/prog", tmp_.path() + "/real", real_bin, true},
      {"real/bin/prog", tmp_.path(), real_bin, true},
      {std::nullopt, std::string("/"), "cannot find executable path", false},
      {"", std::string("/"), "cannot find executable path", false},
      {"prog", utils::Unexpected("getwd: no such file or directory"), "getwd: no such file or directory", false},
      {tmp_.path() + "/gone (deleted)", std::string("/"),
       "lstat " + tmp_.path() + "/gone (deleted): no such file or directory", false},
  };
  // The ASSERT stops at the first case whose success differs from the expected one. The value or
  // the error is therefore only read on a result of the expected kind.
  for (const Case& c : cases) {
    SetStartPaths(c.exe, c.cwd);
    auto dir = getExecutableDir();
    ASSERT_EQ(dir.has_value(), c.ok) << c.exe.value_or("<none>");
    EXPECT_EQ(c.ok ? *dir : dir.error().text, c.want);
  }
}

// The executable is resolved before any folder is made. The lstat error names the first missing
// element, /missing, and the home stays empty.
TEST_F(AppDirTest, UnresolvableExecutableStopsNewAppDirs) {
  SetStartPaths(tmp_.path() + "/missing/prog", std::string("/"));
  auto dirs = NewAppDirs("Corvanta");
  ASSERT_FALSE(dirs);
  EXPECT_EQ(dirs.error().text, "lstat " + tmp_.path() + "/missing: no such file or directory");
  EXPECT_TRUE(fs::is_empty(home_));
}

// AccountHomeDir gives the same answer before and after HOME is pointed elsewhere, so its result
// does not follow HOME. HOME is restored, or unset if it was absent, before the assertions run, so
// a failed assertion cannot leave the change behind.
TEST(AccountHomeDir, IgnoresHome) {
  auto before = AccountHomeDir();
  ASSERT_TRUE(before) << before.error().text;
  const char* saved = std::getenv("HOME");
  std::string saved_value = saved ? saved : "";
  ::setenv("HOME", "/nonexistent/elsewhere", 1);
  auto after = AccountHomeDir();
  if (saved) ::setenv("HOME", saved_value.c_str(), 1); else ::unsetenv("HOME");
  ASSERT_TRUE(after);
  EXPECT_EQ(*after, *before);
  EXPECT_NE(*after, "/nonexistent/elsewhere");
}

// The folder step as the program runs it, in a child process.
class FolderStepTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directory(home_); }
  // The probe runs with the argument dirs and with CORVANTA_TEST_HOME set to the fixture home.
  // HOME points at a folder that is never created, so any use of HOME would leave a trace.
  // child.out and child.err are written into the temporary folder.
  testing_support::ChildResult Run(const std::string& program = STARTUP_PROBE) {
    return RunChild(program, {"dirs"},
                    {{"CORVANTA_TEST_HOME", home_}, {"HOME", tmp_.path() + "/other"}}, tmp_.path());
  }
  TempDir tmp_;
  // This initialiser depends on tmp_ being declared above it, because members are initialised in
  // declaration order.
  std::string home_ = tmp_.path() + "/home";
};

// The pattern requires a date and time prefix, then the text Init path error joined directly to
// the mkdir error, and nothing else on stderr. The home path is escaped so that characters such as
// . or + in the temporary name match literally.
TEST_F(FolderStepTest, FailureWritesTheDatedLineAndExitsWithOne) {
  fs::create_directories(home_ + "/Library");
  std::ofstream(home_ + "/Library/Caches") << "";
  auto r = Run();
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  const std::regex line(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} Init path errormkdir )" +
                        std::regex_replace(home_, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") +
                        R"(/Library/Caches: not a directory\n)");
  EXPECT_TRUE(std::regex_match(r.err, line)) << r.err;
}

// Starting the probe through a symlink checks that ExecutableDir is the real binary's folder, and
// that HOME's folder is never created.
TEST_F(FolderStepTest, SymlinkedExecutableAndHomeIgnored) {
  const std::string link = tmp_.path() + "/probe-link";
  fs::create_symlink(STARTUP_PROBE, link);
  auto r = Run(link);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("ExecutableDir=" + fs::canonical(STARTUP_PROBE).parent_path().string() + "\n"),
            std::string::npos) << r.out;
  EXPECT_NE(r.out.find("DataDir=" + home_ + "/Library/Application Support/Corvanta/Data\n"), std::string::npos)
      << r.out;
  EXPECT_FALSE(fs::exists(tmp_.path() + "/other"));
}

TEST_F(FolderStepTest, AbandonedSaveTemporariesOfTheSettingsFilesAreRemoved) {
  const std::string data = home_ + "/Library/Application Support/Corvanta/Data";
  const std::string elsewhere = tmp_.path() + "/elsewhere";
  fs::create_directories(data);
  fs::create_directories(elsewhere);
  // Five .. steps lead from Data up to the temporary folder, so the link points at
  // elsewhere/notify.yaml, which does not have to exist.
  fs::create_symlink("../../../../../elsewhere/notify.yaml", data + "/notify.yaml");
  const pid_t ended = ::fork();
  if (ended == 0) ::_exit(0);
  ::waitpid(ended, nullptr, 0);
  auto temp = [](const std::string& file, pid_t pid) {
    return "." + file + ".tmp-" + std::to_string(pid) + "-3";
  };
  // This test process stands for another instance in the middle of a save.
  const std::vector<std::string> kept = {data + "/config.yaml", data + "/" + temp("config.yaml", ::getpid()),
                                         data + "/" + temp("other.yaml", ended)};
  const std::vector<std::string> stale = {data + "/" + temp("config.yaml", ended),
                                          data + "/" + temp("alert.json", ended),
                                          elsewhere + "/" + temp("notify.yaml", ended)};
  for (const auto& f : kept) std::ofstream(f) << "x";
  for (const auto& f : stale) std::ofstream(f) << "x";

  auto r = Run();
  ASSERT_EQ(r.exit_code, 0) << r.err;
  for (const auto& f : kept) EXPECT_TRUE(fs::exists(f)) << f;
  for (const auto& f : stale) EXPECT_FALSE(fs::exists(f)) << f;
  // The link itself survives; only temporaries are removed.
  EXPECT_TRUE(fs::is_symlink(data + "/notify.yaml"));
}

}  // namespace
}  // namespace app
