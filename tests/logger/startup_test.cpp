// The start-up logging step as the program runs it, in a child process:
// the folder step, then the log folder under $HOME and the two loggers.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "test_support.h"

namespace logger {
namespace {

namespace fs = std::filesystem;
using testing_support::ReadWholeFile;
using testing_support::RunChild;
using testing_support::TempDir;

// Puts a backslash before each regex metacharacter ($& is the whole match), so paths match
// literally: "a.log" becomes "a\.log".
std::string EscapeRegex(const std::string& text) {
  return std::regex_replace(text, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
}

class LoggingStepTest : public ::testing::Test {
 protected:
  // Both homes exist before each run; the log folder is left for the child to create.
  void SetUp() override {
    fs::create_directories(account_home_);
    fs::create_directories(home_);
  }
  testing_support::ChildResult Run(std::optional<std::string> home, int stdout_fd = -1,
                                   const std::string& mode = "all", const std::vector<int>& closed_fds = {}) {
    // Runs the start-up probe with the mode as its only argument; the tests below pass nullopt for
    // an unset HOME and "" for an empty one.
    return RunChild(STARTUP_PROBE, {mode}, {{"CORVANTA_TEST_HOME", account_home_}, {"HOME", home}},
                    tmp_.path(), stdout_fd, closed_fds);
  }
  // The stderr line: date, time, message and error text, then a newline.
  static void ExpectStartupLine(const std::string& err, const std::string& message) {
    // The whole of stderr must be exactly one line: "YYYY/MM/DD HH:MM:SS ", the message, then a
    // newline.
    EXPECT_TRUE(std::regex_match(err, std::regex(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )" +
                                                 EscapeRegex(message) + "\n")))
        << err;
  }

  TempDir tmp_;
  std::string account_home_ = tmp_ / "account";
  std::string home_ = tmp_ / "home";
  // Built under home_, not account_home_, because the log folder follows HOME.
  std::string logs_ = home_ + "/Library/Application Support/Corvanta/logs";
};

TEST_F(LoggingStepTest, NormalStartAppendsToTheLogFilesAndCopiesToStdout) {
  fs::create_directories(logs_);
  // The existing line must survive, which shows the file is appended to and not truncated.
  std::ofstream(logs_ + "/app.log") << "old line\n";

  auto r = Run(home_);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const std::string app_log = ReadWholeFile(logs_ + "/app.log");
  const std::regex record(
      R"(\{"level":"info","ts":"\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}(\.\d{1,6})?","caller":"app/startup_probe\.cpp:\d+",)"
      R"("msg":"Application started successfully"\}\n)");
  ASSERT_TRUE(app_log.starts_with("old line\n")) << app_log;
  // substr(9) skips the nine bytes of "old line\n", leaving only the record this run added.
  EXPECT_TRUE(std::regex_match(app_log.substr(9), record)) << app_log;
  EXPECT_EQ(r.out.substr(0, app_log.size() - 9), app_log.substr(9));
  EXPECT_TRUE(fs::exists(logs_ + "/Corvanta.log"));
  // An empty error.log shows that no output failed.
  EXPECT_EQ(ReadWholeFile(logs_ + "/error.log"), "");
  // The log folder follows HOME, the other folders the account record.
  EXPECT_TRUE(fs::is_directory(account_home_ + "/Library/Application Support/Corvanta/Data"));
  EXPECT_FALSE(fs::exists(account_home_ + "/Library/Application Support/Corvanta/logs"));
}

TEST_F(LoggingStepTest, FreshStartCreatesTheLogFolderAndAllThreeFiles) {
  auto r = Run(home_);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  for (const char* f : {"app.log", "Corvanta.log", "error.log"}) EXPECT_TRUE(fs::is_regular_file(logs_ + "/" + f)) << f;
  // umask can only be read by setting it, so it is set to 0 and immediately restored; a mask of
  // 022 expects 0755, and 077 expects 0700.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(static_cast<mode_t>(fs::status(logs_).permissions() & fs::perms::all), 0755 & ~mask);
}

TEST_F(LoggingStepTest, UnsetOrEmptyHomeEndsStartUp) {
  // Both an unset HOME and an empty one must end start-up with the same message.
  for (std::optional<std::string> home : {std::optional<std::string>(), std::optional<std::string>("")}) {
    auto r = Run(home);
    EXPECT_EQ(r.exit_code, 1);
    ExpectStartupLine(r.err, "Failed to get user config directory:$HOME is not defined");
    EXPECT_EQ(r.out, "");
  }
  // The folder step ran before.
  EXPECT_TRUE(fs::is_directory(account_home_ + "/Library/Logs/Corvanta"));
}

TEST_F(LoggingStepTest, PlainFileInPlaceOfTheLogFolder) {
  fs::create_directories(fs::path(logs_).parent_path());
  std::ofstream(logs_) << "not a folder";
  auto r = Run(home_);
  EXPECT_EQ(r.exit_code, 1);
  const std::string app_log = logs_ + "/app.log";
  ExpectStartupLine(r.err, "Failed to build system logger:open sink \"" + app_log + "\": open " + app_log +
                               ": not a directory");
  // The plain file is left untouched, not replaced by a folder.
  EXPECT_EQ(ReadWholeFile(logs_), "not a folder");
}

TEST_F(LoggingStepTest, UncreatableLogFolder) {
  // A dangling link where the application folder should be: nothing exists
  // at the log path, and creating it fails.
  const std::string app_path = home_ + "/Library/Application Support/Corvanta";
  fs::create_directories(fs::path(app_path).parent_path());
  // The dangling link makes the path appear absent, yet creating the folder fails with "file
  // exists".
  fs::create_symlink(tmp_ / "nowhere", app_path);
  auto r = Run(home_);
  EXPECT_EQ(r.exit_code, 1);
  ExpectStartupLine(r.err, "Failed to create log path:mkdir " + app_path + ": file exists");
}

TEST_F(LoggingStepTest, MetricLogThatCannotBeOpened) {
  // A directory named like the metric log makes opening that file fail with "is a directory".
  fs::create_directories(logs_ + "/Corvanta.log");
  auto r = Run(home_);
  EXPECT_EQ(r.exit_code, 1);
  const std::string path = logs_ + "/Corvanta.log";
  ExpectStartupLine(r.err, "Failed to build monitor logger:open sink \"" + path + "\": open " + path +
                               ": is a directory");
}

TEST_F(LoggingStepTest, ClosedStdoutIsAReportedWriteError) {
  int fds[2];
  // With the read end closed, writes to stdout fail with EPIPE; exit 0 shows the broken pipe does
  // not end the child.
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  auto r = Run(home_, fds[1]);
  ::close(fds[1]);
  EXPECT_EQ(r.exit_code, 0) << "status " << r.exit_code << ": " << r.err;
  EXPECT_NE(ReadWholeFile(logs_ + "/app.log").find("Application started successfully"), std::string::npos);
  const std::string errors = ReadWholeFile(logs_ + "/error.log");
  EXPECT_TRUE(std::regex_match(errors, std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}(\.\d+)? [+-]\d{4} \S+ )"
                                                  R"(m=\+\d+\.\d{9} write error: write /dev/stdout: broken pipe\n)")))
      << errors;
}

TEST_F(LoggingStepTest, ClosedStandardStreamsAtLaunchAreNotTakenByTheLogFiles) {
  const std::regex one_record(R"(\{"level":"info","ts":"[^"]+","caller":"app/startup_probe\.cpp:\d+",)"
                              R"("msg":"Application started successfully"\}\n)");
  const std::vector<std::vector<int>> closed_sets = {{1}, {2}, {0, 1, 2}};
  for (const auto& closed : closed_sets) {
    // stdout stays open only when fd 2 alone is closed, and stderr only when fd 1 alone is closed.
    const bool stdout_open = closed == std::vector<int>{2};
    const bool stderr_open = closed == std::vector<int>{1};
    SCOPED_TRACE(::testing::PrintToString(closed));
    // Removed each round, so app.log holds only this run's record.
    fs::remove_all(logs_);
    auto r = Run(home_, -1, "streams", closed);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // Each record once in app.log; nothing meant for stdout or stderr there.
    const std::string app_log = ReadWholeFile(logs_ + "/app.log");
    // Files opened while fds 0 to 2 are closed could take those numbers; exactly one record here
    // shows stdout output did not land in app.log.
    EXPECT_TRUE(std::regex_match(app_log, one_record)) << app_log;
    EXPECT_EQ(ReadWholeFile(logs_ + "/error.log"), "");
    EXPECT_EQ(ReadWholeFile(logs_ + "/Corvanta.log"), "");
    if (stdout_open) {
      EXPECT_TRUE(r.out.starts_with(app_log)) << r.out;
    }
    if (stderr_open) {
      EXPECT_EQ(r.err, "a line on stderr\n");
    }
  }
}

}  // namespace
}  // namespace logger
