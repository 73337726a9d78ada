/*
 * Tests the JSON logger end to end, mostly through a fixture whose logger writes to a temporary
 * file and reads its time from a field that each test sets, so records can be compared byte for
 * byte. Cases cover the layout of application and metric records, how each field kind is encoded,
 * per-message sampling, failing outputs, fatal exit and concurrent writers. Stack-trace tests
 * lower the debug-information idle time to see the session close and reopen, then set it back to
 * 10s. The time-zone table and the fixed-zone environment both depend on TZ, so the table puts it
 * back to UTC+8 when done.
 */
#include "logger/logger.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <thread>

#include "logger/json_logger.h"
#include "logger/stacktrace.h"
#include "test_support.h"

// bare_frame.cpp: code without debug information inside a unit that has it.
extern "C" std::string TraceWithoutDebugInfo();

namespace logger {
namespace {

using namespace std::chrono_literals;
using testing_support::ReadWholeFile;
using testing_support::TempDir;

// Local time is fixed at UTC+8 ("CST") for every test here.
class FixedZone : public ::testing::Environment {
 public:
  // Runs once before any test; "CST-8" is POSIX TZ syntax for a zone named CST that is eight hours
  // ahead of UTC, since POSIX inverts the sign.
  void SetUp() override {
    ::setenv("TZ", "CST-8", 1);
    ::tzset();
  }
};
// Registering at static initialisation hands ownership of the environment to gtest; the pointer is
// kept only so that the call runs.
const auto* const kZone = ::testing::AddGlobalTestEnvironment(new FixedZone);

// 2025-03-04 09:05:07 in UTC+8, plus `frac`.
codec::Time At(std::chrono::nanoseconds frac = {}) {
  using namespace std::chrono;
  // sys_days counts from UTC midnight, so the 01:05:07 built here reads as 09:05:07 under UTC+8;
  // with the fixture's 120ms it formats as "09:05:07.12", with trailing zeros dropped.
  return sys_days(year(2025) / 3 / 4) + 1h + 5min + 7s + frac;
}

// getline drops each '\n', so a trailing newline adds no empty element, and empty text gives an
// empty vector.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class LoggerTest : public ::testing::Test {
 protected:
  // The application log's settings, or the metric log's, writing to a
  // file and reading the time from now_.
  std::unique_ptr<JsonLogger> Make(bool metric = false) {
    Options o;
    // Metric settings use the "time" key with a numeric zone offset and no caller; application
    // settings use "ts", no offset, and a caller.
    o.time_key = metric ? "time" : "ts";
    o.time_with_offset = metric;
    o.caller = !metric;
    int fd = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    o.outputs = {Output{fd, path_, true}};
    // Captures this, so each record reads now_ at the moment it is logged, and tests can move time
    // between calls; the logger must not outlive the fixture.
    o.clock = [this] { return now_; };
    return std::make_unique<JsonLogger>(std::move(o));
  }
  std::string Text() const { return ReadWholeFile(path_); }
  std::vector<std::string> Lines() const { return SplitLines(Text()); }

  TempDir tmp_;
  // Declared after tmp_ because members are initialised in declaration order and this path is
  // built from it.
  std::string path_ = tmp_ / "app.log";
  codec::Time now_ = At(120ms);
};

TEST_F(LoggerTest, ApplicationLogLineWithARecordField) {
  auto log = Make();
  const codec::Value config(codec::Members{{"enable_log", true}, {"frequency", 1}});
  // Names the line of the Info call below, which the caller field must report; the two lines must
  // stay adjacent.
  const int line = __LINE__ + 1;
  log->Info("Save Config", {Any("config", config)});
  EXPECT_EQ(Text(), R"({"level":"info","ts":"2025-03-04 09:05:07.12","caller":"logger/logger_test.cpp:)" +
                        std::to_string(line) +
                        R"(","msg":"Save Config","config":{"enable_log":true,"frequency":1}})"
                        "\n");
}

TEST_F(LoggerTest, RecordWithoutFieldsHasLevelTimeCallerAndMessageOnly) {
  auto log = Make();
  // A zero fraction drops the fractional part and its dot entirely.
  now_ = At();
  const int line = __LINE__ + 1;
  log->Warn("Application started successfully");
  EXPECT_EQ(Text(), R"({"level":"warn","ts":"2025-03-04 09:05:07","caller":"logger/logger_test.cpp:)" +
                        std::to_string(line) + R"(","msg":"Application started successfully"})"
                        "\n");
}

TEST_F(LoggerTest, MetricLogErrorHasNoCallerButAStacktrace) {
  auto log = Make(/*metric=*/true);
  now_ = At(500ms);
  log->Error("[METRIC_ERROR]", {String("collector_name", "cpu_collector"), Err(utils::Error("boom"))});
  const std::string text = Text();
  const std::string head =
      R"({"level":"error","time":"2025-03-04T09:05:07.5+08:00","msg":"[METRIC_ERROR]",)"
      R"("collector_name":"cpu_collector","error":"boom","stacktrace":")";
  // Only the prefix is compared, because the trace that follows differs from build to build; the
  // next check pins the record's closing bytes.
  ASSERT_EQ(text.substr(0, head.size()), head) << text;
  ASSERT_EQ(text.substr(text.size() - 3), "\"}\n");

  auto record = nlohmann::json::parse(text);
  const std::string trace = record["stacktrace"];
  // Frames are "function\n\tfile:line"; the first is this test, not the logger.
  const auto frames = SplitLines(trace);
  // Each frame takes two lines, a function line and a tab-led location line, so four lines means
  // at least two frames.
  ASSERT_GE(frames.size(), 4u) << trace;
  EXPECT_NE(frames[0].find("MetricLogErrorHasNoCallerButAStacktrace"), std::string::npos) << trace;
  EXPECT_TRUE(std::regex_match(frames[1], std::regex("\t/.*/tests/logger/logger_test\\.cpp:[0-9]+"))) << trace;
  // Every odd-index line must be a location line, which keeps the function and location lines
  // paired.
  for (size_t i = 1; i < frames.size(); i += 2) EXPECT_EQ(frames[i][0], '\t') << trace;
  // The logger's own frames are skipped, so none of them appears in the trace.
  EXPECT_EQ(trace.find("JsonLogger"), std::string::npos) << trace;
}

// A frame without debug information gives its module and offset, never a
// source line of another function that the line table happens to lie near.
TEST_F(LoggerTest, FramesWithoutDebugInformationNameTheirModule) {
  // The assembly function calls Stacktrace directly, so its own frame comes first, followed by the
  // caller's frame here.
  const auto frames = SplitLines(TraceWithoutDebugInfo());
  ASSERT_GE(frames.size(), 4u);
  const std::regex module_offset("\t/[^:]+\\+0x[0-9a-f]+");
  EXPECT_EQ(frames[0], "TraceWithoutDebugInfo");
  // Frame 1 must be a module path plus a hex offset in the test binary, not the source line of the
  // neighbouring BareFrameBefore.
  EXPECT_TRUE(std::regex_match(frames[1], std::regex("\t/.*/test_logger\\+0x[0-9a-f]+"))) << frames[1];
  EXPECT_NE(frames[2].find("FramesWithoutDebugInformationNameTheirModule"), std::string::npos);
  EXPECT_TRUE(std::regex_match(frames[3], std::regex("\t/.*/tests/logger/logger_test\\.cpp:[0-9]+")))
      << frames[3];
  // The C library's frames and the start-up code's _start, outermost: their
  // module and offset, or, on a machine with Debian's detached debug files
  // for the C library (libc6-dbg, which valgrind brings), the C library's
  // own source lines, found by build-id under /usr/lib/debug.
  const std::regex libc_source(R"(\t\.\./[^:]+:[0-9]+)");
  // Steps over the function lines only, checking each location line that pairs with a C library or
  // _start frame.
  for (size_t i = 0; i + 1 < frames.size(); i += 2) {
    if (frames[i].starts_with("__libc_start") || frames[i] == "_start") {
      EXPECT_TRUE(std::regex_match(frames[i + 1], module_offset) || std::regex_match(frames[i + 1], libc_source))
          << frames[i] << frames[i + 1];
    }
  }
}

// With a short idle time set, the debug information is let go soon.
void WaitForTheSessionToEnd() {
  // Polls every 5ms for up to 10s and gives up silently; a caller's following EXPECT_FALSE reports
  // the timeout.
  for (auto until = std::chrono::steady_clock::now() + 10s;
       logger::internal::StacktraceSessionOpen() && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(5ms);
}

// The debug information is let go between bursts of error records, and a
// trace made after that reads it afresh and names the same frames.
TEST_F(LoggerTest, TracesAfterTheDebugInformationWasLetGoNameTheSameFrames) {
  // A 20ms idle time lets each trace's session close quickly; the setting is process-wide, hence
  // the reset to 10s below.
  logger::internal::SetStacktraceIdle(20ms);
  std::vector<std::string> traces;
  for (int i = 0; i < 2; ++i) {
    traces.push_back(logger::internal::Stacktrace());
    EXPECT_TRUE(logger::internal::StacktraceSessionOpen());
    WaitForTheSessionToEnd();
    EXPECT_FALSE(logger::internal::StacktraceSessionOpen());
  }
  logger::internal::SetStacktraceIdle(10s);
  // Identical text shows that reading the debug information afresh names exactly the same frames
  // and lines.
  EXPECT_EQ(traces[0], traces[1]);
  EXPECT_NE(traces[0].find("tests/logger/logger_test.cpp:"), std::string::npos) << traces[0];
}

// The program's own anonymous memory resident now, in kB.
long ResidentAnonKb() {
  // The status line looks like "RssAnon:   1234 kB"; stol skips the leading spaces and stops at "
  // kB".
  std::istringstream status(ReadWholeFile("/proc/self/status"));
  for (std::string line; std::getline(status, line);)
    if (line.rfind("RssAnon:", 0) == 0) return std::stol(line.substr(8));
  // -1 when the kernel gives no RssAnon line.
  return -1;
}

// A trace is made on the thread that logs, as the program's error records
// are; what its debug information took stops being resident once it is let go,
// not only free for the allocator to hand out again.
TEST_F(LoggerTest, LettingTheDebugInformationGoGivesItsMemoryBack) {
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "a sanitizer's allocator holds freed memory back by design";
#endif
  logger::internal::SetStacktraceIdle(20ms);
  WaitForTheSessionToEnd();  // one an earlier test opened
  const long before = ResidentAnonKb();
  long open = 0;
  // The trace is taken on its own thread, and memory is measured while its session is still open.
  std::thread([&] {
    EXPECT_FALSE(logger::internal::Stacktrace().empty());
    open = ResidentAnonKb();
  }).join();
  WaitForTheSessionToEnd();
  logger::internal::SetStacktraceIdle(10s);
  const long after = ResidentAnonKb();
  // Requires more than 4096 kB of growth, so the return check below is not lost in noise.
  ASSERT_GT(open - before, 4096) << "the trace read too little to tell";
  // Residue must be below a quarter of the growth: before 10000 and open 30000 gives growth 20000,
  // so after must stay under 15000.
  EXPECT_LT(after - before, (open - before) / 4) << before << " kB, open " << open << " kB, after " << after << " kB";
}

TEST_F(LoggerTest, InfoAndWarnCarryNoStacktrace) {
  auto log = Make();
  log->Info("a");
  log->Warn("b");
  EXPECT_EQ(Text().find("stacktrace"), std::string::npos);
}

TEST_F(LoggerTest, FieldKinds) {
  auto log = Make();
  utils::Error grouped("first; second");
  // Causes are emitted as a separate "errorCauses" array of objects next to the joined message.
  grouped.causes = {"first", "second"};
  const double nan = std::numeric_limits<double>::quiet_NaN();
  log->Info("字段 <&>", {
      String("text", "a\"b\\c\nd\re\tf\x01g<>&中文\xff"),
      Uint32("count", 4294967295u),
      Err(grouped),
      Err(static_cast<const utils::Error*>(nullptr)),
      Strings("types", {"local", "email"}),
      Strings("none", {}),
      Any("int", -3),
      Any("big", 1e21),
      Any("small", 0.0001),
      Any("half", 0.5f),
      Any("nan", nan),
      Any("inf", -std::numeric_limits<double>::infinity()),
      Any("flag", false),
      Any("nothing", codec::Value()),
      Any("list", codec::Value(codec::Array{1, "x<y"})),
      Any("map", codec::Value::Map({{"b", 2}, {"a", 1}})),
  });
  // Starts at "msg" to skip level, time and caller; a null Error pointer adds no member at all, as
  // the expected text shows.
  const std::string fields = Text().substr(Text().find(R"("msg")"));
  // Map keys come out sorted, 1e21 as plain digits, and NaN and infinities as strings.
  EXPECT_EQ(fields,
            R"("msg":"字段 <&>","text":"a\"b\\c\nd\re\tf\u0001g<>&中文\ufffd","count":4294967295,)"
            R"("error":"first; second","errorCauses":[{"error":"first"},{"error":"second"}],)"
            R"("types":["local","email"],"none":[],"int":-3,"big":1000000000000000000000,)"
            R"("small":0.0001,"half":0.5,"nan":"NaN","inf":"-Inf","flag":false,"nothing":null,)"
            R"("list":[1,"x<y"],"map":{"a":1,"b":2}})"
            "\n");
}

TEST_F(LoggerTest, ValueTheCodecCannotEncodeBecomesAnErrorMember) {
  auto log = Make();
  const codec::Value rec(codec::Members{{"value", std::nan("")}, {"name", "cpu"}});
  log->Info("[METRIC_DATA]", {String("MetricGroup", "cpu_collector"), Any("Metrics", rec), Uint32("after", 1)});
  const std::string text = Text();
  // A field whose value cannot be encoded becomes key plus "Error" holding the codec's message,
  // and the fields after it are still written.
  EXPECT_NE(text.find(R"("MetricGroup":"cpu_collector","MetricsError":"json: unsupported value: NaN","after":1})"),
            std::string::npos)
      << text;
}

TEST_F(LoggerTest, SamplingKeepsTheFirstHundredThenEveryHundredthPerSecond) {
  auto log = Make();
  // Ticks 1 to 250 fall 1ms apart, all within one second of the first.
  for (uint32_t n = 1; n <= 250; ++n) {
    now_ = At(n * 1ms);
    log->Info("tick", {Uint32("n", n)});
  }
  // Other texts and other levels have counters of their own.
  log->Info("tock");
  log->Warn("tick");
  now_ = At(999ms);
  log->Info("tick", {Uint32("n", 251)});  // still inside the window
  now_ = At(1001ms);                        // one second after the first record
  log->Info("tick", {Uint32("n", 252)});

  std::vector<std::string> ticks;
  int others = 0;
  for (const auto& line : Lines()) {
    auto j = nlohmann::json::parse(line);
    if (j["msg"] == "tick" && j["level"] == "info")
      ticks.push_back(std::to_string(j["n"].get<int>()));
    else
      ++others;
  }
  // 102 kept: ticks 1 to 100, tick 200 as the next hundredth, and tick 252, which opens a new
  // window as its first record; 251 at 999ms is count 251 and dropped.
  ASSERT_EQ(ticks.size(), 102u);
  EXPECT_EQ(ticks[99], "100");
  EXPECT_EQ(ticks[100], "200");
  EXPECT_EQ(ticks[101], "252");
  // "tock" and the warn "tick" are each first on their own counter, so both are kept.
  EXPECT_EQ(others, 2);
}

TEST_F(LoggerTest, FailedOutputIsReportedAndTheOtherOutputsStillGetTheLine) {
  const std::string errors = tmp_ / "error.log";
  Options o;
  // Writes to /dev/full fail with ENOSPC; the second output must still receive the line.
  o.outputs = {Output{::open("/dev/full", O_WRONLY | O_CLOEXEC), "/dev/full", true},
               Output{::open(path_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666), path_, true}};
  o.failure_outputs = {Output{::open(errors.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666), errors, true}};
  o.clock = [this] { return now_; };
  JsonLogger log(std::move(o));
  now_ = At(123456789ns);
  log.Info("kept");
  EXPECT_NE(Text().find(R"("msg":"kept")"), std::string::npos);
  const std::string report = ReadWholeFile(errors);
  // The failure report carries all nine fraction digits, the numeric offset and zone name, and a
  // monotonic "m=+" reading before the message.
  EXPECT_TRUE(std::regex_match(report, std::regex(R"(2025-03-04 09:05:07\.123456789 \+0800 CST m=\+\d+\.\d{9} )"
                                                   R"(write error: write /dev/full: no space left on device\n)")))
      << report;
}

TEST_F(LoggerTest, FatalWritesTheRecordAndEndsTheProcessWithOne) {
  // The block runs in a child process; the parent then reads the file the child wrote before
  // exiting.
  EXPECT_EXIT(
      {
        auto log = Make();
        log->Fatal("Failed to load config", {Err(utils::Error("broken"))});
      },
      ::testing::ExitedWithCode(1), "");
  const auto lines = Lines();
  // Exactly one line shows the fatal record reached the file before the process ended.
  ASSERT_EQ(lines.size(), 1u);
  auto j = nlohmann::json::parse(lines[0]);
  EXPECT_EQ(j["level"], "fatal");
  EXPECT_EQ(j["error"], "broken");
  EXPECT_TRUE(j.contains("stacktrace"));
}

TEST_F(LoggerTest, ConcurrentRecordsNeverInterleave) {
  auto log = Make();
  // Large records make any interleaving show up as a line that does not parse.
  const std::string payload(3000, 'x');
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) log->Info("thread " + std::to_string(t), {String("p", payload)});
    });
  for (auto& th : threads) th.join();
  const auto lines = Lines();
  ASSERT_EQ(lines.size(), 200u);
  for (const auto& line : lines) EXPECT_TRUE(nlohmann::json::accept(line));
}

TEST(TimeLayouts, FractionAndOffset) {
  struct Case {
    const char* tz;
    std::chrono::nanoseconds frac;
    const char* app;
    const char* metric;
  };
  // 999ns is below the microsecond and vanishes; 123456789ns is cut to six digits, not rounded;
  // EST5 puts 01:05 UTC at 20:05 of the day before.
  const Case cases[] = {
      {"CST-8", 0ns, "2025-03-04 09:05:07", "2025-03-04T09:05:07+08:00"},
      {"CST-8", 999ns, "2025-03-04 09:05:07", "2025-03-04T09:05:07+08:00"},  // below a microsecond
      {"CST-8", 123456789ns, "2025-03-04 09:05:07.123456", "2025-03-04T09:05:07.123456+08:00"},
      {"CST-8", 100us, "2025-03-04 09:05:07.0001", "2025-03-04T09:05:07.0001+08:00"},
      {"UTC0", 500ms, "2025-03-04 01:05:07.5", "2025-03-04T01:05:07.5+00:00"},
      {"EST5", 0ns, "2025-03-03 20:05:07", "2025-03-03T20:05:07-05:00"},
      {"IST-5:30", 0ns, "2025-03-04 06:35:07", "2025-03-04T06:35:07+05:30"},
  };
  for (const Case& c : cases) {
    ::setenv("TZ", c.tz, 1);
    ::tzset();
    EXPECT_EQ(FormatTimeApp(At(c.frac)), c.app) << c.tz;
    EXPECT_EQ(FormatTimeWithOffset(At(c.frac)), c.metric) << c.tz;
  }
  ::setenv("TZ", "CST-8", 1);
  ::tzset();
}

TEST(Caller, FolderAndFileOrTheWholePath) {
  // Keeps only the last folder and the file name; a file directly under the root keeps its leading
  // slash, and shorter paths pass through unchanged.
  EXPECT_EQ(FormatCaller("/work/main/src/config/config.cpp", 60), "config/config.cpp:60");
  EXPECT_EQ(FormatCaller("config/config.cpp", 7), "config/config.cpp:7");
  EXPECT_EQ(FormatCaller("/config.cpp", 7), "/config.cpp:7");
  EXPECT_EQ(FormatCaller("config.cpp", 7), "config.cpp:7");
}

TEST(DefaultLoggers, AcceptRecordsBeforeTheStartUpStep) {
  // The global loggers take records before any set-up step, and Fatal still ends the process with
  // 1.
  SystemLogger->Info("early", {String("k", "v")});
  MonitorLogger->Error("early");
  EXPECT_EXIT(SystemLogger->Fatal("early"), ::testing::ExitedWithCode(1), "");
}

}  // namespace
}  // namespace logger
