// The e-mail and webhook notifiers against real servers on 127.0.0.1:
// aiosmtpd (plain with AUTH, STARTTLS with a test CA, an unsupported method)
// and a scriptable HTTP server for every webhook outcome.
#include <signal.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <set>

#include "alert/email_notifier.h"
#include "alert/engine.h"
#include "alert/email_template.h"
#include "alert/webhook_notifier.h"
#include "mail_decode.h"
#include "notifier_fixtures.h"
#include "platform/net/http_client.h"
#include "support/capture_logger.h"
#include "support/eventually.h"
#include "test_servers.h"

namespace {

using namespace notifier_test;
using test_support::CaptureLogger;
using test_support::CaptureLoggers;
using namespace std::chrono_literals;

// kUser serves as the SMTP login, the envelope sender and, when "email_to" is empty, the only
// recipient; the first RecipientRules case shows that fallback.
const std::string kUser = "robot@example.com";
const std::string kPassword = "pw for robot";

// Reads a whole server log and parses each line as its own JSON object, in file order; an empty
// file gives an empty vector, and a malformed line throws from nlohmann::json::parse.
std::vector<nlohmann::json> JsonLines(const std::string& path) {
  std::vector<nlohmann::json> out;
  std::istringstream in(testsrv::ReadFile(path));
  for (std::string line; std::getline(in, line);) out.push_back(nlohmann::json::parse(line));
  return out;
}

// Captures both loggers for one test.
class Logs : public CaptureLoggers {
 public:
  // Every message and error text logged anywhere, for leak checks.
  std::string All() const {
    // The leak checks search this text for the access token, so it must cover every logged record.
    std::string out;
    // Walks both the system and the monitor logger, so a token written to either one is caught.
    for (const CaptureLogger* l : {&system, &monitor})
      for (const auto& r : l->Records()) {
        out += r.msg + "\n";
        // Field texts are included because error details travel in fields, not only in the
        // message.
        for (const auto& f : r.fields) out += f.text + "\n";
      }
    return out;
  }
};

// Gives the "error" field's text, or an empty string when the record has none, so a missing field
// shows up as a failed comparison and never as a null dereference.
std::string ErrorOf(const CaptureLogger::Record& r) {
  const logger::Field* f = r.Find("error");
  return f ? f->text : "";
}

// ---------------------------------------------------------------- e-mail

class EmailNotifierTest : public ::testing::Test {
 protected:
  // Caller flags such as "--mechanisms" or the TLS options come first, and the log path and
  // credentials are appended after them; emplace stops any server already held before it starts
  // the new one.
  void Start(std::vector<std::string> args = {}) {
    for (std::string a : {std::string("--log"), dir_ / "smtp.jsonl", std::string("--user"), kUser,
                          std::string("--password"), kPassword})
      args.push_back(a);
    server_.emplace("smtp_test_server.py", args);
    // These values go into the test's own store, which NotifySettings installed as
    // alert::gNotifyStore, so the notifier reads them; the ten-second timeout is what makes the
    // session end with QUIT.
    settings_.Set("email_username", kUser)
        .Set("email_password", kPassword)
        .Set("email_server", "127.0.0.1")
        .Set("email_port", server_->port())
        .Set("email_to", "first@example.com, second@example.com")
        .Set("email_timeout", 10);
  }
  // Every event the SMTP server logged for this fixture, in order.
  std::vector<nlohmann::json> Seen() const { return JsonLines(dir_ / "smtp.jsonl"); }
  // Only the command names, in order, taken from events that have a "cmd" key.
  std::vector<std::string> Commands() const {
    std::vector<std::string> out;
    for (const auto& e : Seen())
      if (e.contains("cmd")) out.push_back(e["cmd"]);
    return out;
  }
  // Only accepted messages, which are the events with a "mail_from" key.
  std::vector<nlohmann::json> Messages() const {
    std::vector<nlohmann::json> out;
    for (const auto& e : Seen())
      if (e.contains("mail_from")) out.push_back(e);
    return out;
  }
  // The default value 2e6 makes the template render an exponent, which the HTML shows as
  // "2e&#43;06". A fresh EmailNotifier is built for each call.
  utils::Status Notify(alert::AlertRule rule = CpuRule(), codec::Value value = 2e6) {
    return alert::EmailNotifier().Notify(MakeAlert(std::move(rule)), MetricWith(std::move(value)));
  }

  // Members are destroyed in reverse order: the logs are released first, then the settings are
  // restored, then the server is stopped, and the temporary directory is removed last.
  testsrv::TempDir dir_;
  std::optional<testsrv::ServerProcess> server_;
  NotifySettings settings_;
  Logs logs_;
};

TEST_F(EmailNotifierTest, DeliversTheAlertMailOverPlainLoopbackWithAuth) {
  Start();
  ASSERT_TRUE(Notify());
  // There are two RCPTs, one for each address in "email_to", and QUIT comes last because
  // "email_timeout" is set.
  EXPECT_EQ(Commands(), (std::vector<std::string>{"EHLO", "AUTH", "MAIL", "RCPT", "RCPT", "DATA", "QUIT"}));
  auto seen = Seen();
  // The EHLO greeting names "localhost" even though the server is dialed by address.
  EXPECT_EQ(seen[0]["arg"], "localhost");
  auto messages = Messages();
  ASSERT_EQ(messages.size(), 1u);
  const auto& m = messages[0];
  EXPECT_EQ(m["mail_from"], kUser);
  EXPECT_EQ(m["rcpt_tos"], (nlohmann::json{"first@example.com", "second@example.com"}));
  ASSERT_EQ(m["mail_options"].size(), 3u);
  EXPECT_EQ(m["mail_options"][0], "BODY=8BITMIME");
  EXPECT_EQ(m["mail_options"][1], "SMTPUTF8");
  EXPECT_TRUE(m["mail_options"][2].get<std::string>().starts_with("SIZE="));

  // The server logs the message data as base64, so it is decoded before the headers are parsed.
  auto parsed = maildecode::Message(testsrv::Base64Decode(m["data"]));
  // There are exactly seven headers, and no Message-ID is added.
  EXPECT_EQ(parsed.headers.size(), 7u);
  EXPECT_EQ(parsed.headers.count("Message-ID"), 0u);
  EXPECT_EQ(parsed.headers["From"], "=?utf-8?q?dorare?= <robot@example.com>");
  EXPECT_EQ(parsed.headers["To"], "<first@example.com>, <second@example.com>");
  // The Subject is sent as encoded words; decoded, it keeps the rule name raw, with no HTML
  // escaping.
  EXPECT_EQ(maildecode::EncodedWords(parsed.headers["Subject"]), "[告警] critical - Temp <x> & 'y' \"z\" +1");
  EXPECT_EQ(parsed.headers["Content-Type"], "text/html; charset=UTF-8");
  EXPECT_EQ(parsed.headers["Content-Transfer-Encoding"], "quoted-printable");
  EXPECT_TRUE(parsed.headers["Date"].ends_with(" +0800")) << parsed.headers["Date"];
  // Each CRLF-ended line of the raw header block must stay within 76 characters, so long headers
  // must be folded.
  for (std::size_t pos = 0; pos < parsed.raw_head.size();) {
    auto end = parsed.raw_head.find("\r\n", pos);
    EXPECT_LE(end - pos, 76u) << parsed.raw_head.substr(pos, end - pos);
    pos = end + 2;
  }

  // The body is quoted-printable. In the HTML, the characters <, >, &, ', " and + all become
  // entities, which is why "+1" reads "&#43;1".
  std::string html = maildecode::QuotedPrintable(parsed.body);
  EXPECT_NE(html.find("<strong>告警名称:</strong> Temp &lt;x&gt; &amp; &#39;y&#39; &#34;z&#34; &#43;1</p>"),
            std::string::npos);
  EXPECT_NE(html.find("<strong>表达式:</strong> total_cpu_percent&gt;80</p>"), std::string::npos);
  EXPECT_NE(html.find("<strong>阈值:</strong> 80</p>"), std::string::npos);
  EXPECT_NE(html.find("<strong>当前值:</strong> 2e&#43;06</p>"), std::string::npos);
  // The firing time is SampleTime rendered in the fixed zone, to whole seconds.
  EXPECT_NE(html.find("<strong>触发时间:</strong> 2026-03-01 09:30:15</p>"), std::string::npos);

  // Success is logged once at info level and carries a "metric" field.
  auto success = logs_.system.WithMessage("Send Email success");
  ASSERT_EQ(success.size(), 1u);
  EXPECT_EQ(success[0].level, logger::Level::kInfo);
  ASSERT_NE(success[0].Find("metric"), nullptr);
}

// An empty Value removes the timeout, and the session then stops after DATA without QUIT while the
// message is still accepted.
TEST_F(EmailNotifierTest, NoTimeLimitMeansNoQuit) {
  Start();
  settings_.Set("email_timeout", codec::Value());  // absent again
  ASSERT_TRUE(Notify());
  EXPECT_EQ(Commands(), (std::vector<std::string>{"EHLO", "AUTH", "MAIL", "RCPT", "RCPT", "DATA"}));
  EXPECT_EQ(Messages().size(), 1u);
}

// Every case returns success from Notify; a failed send shows only as one "Send Email error"
// record.
TEST_F(EmailNotifierTest, RecipientRulesAndFailedSendsAreLoggedNotReturned) {
  Start();
  struct Case {
    std::string email_to;
    std::string username;
    std::vector<std::string> delivered;  // empty: nothing sent
    std::string error;                   // of "Send Email error"
  };
  for (const Case& c : {
           // The cases cover an empty list falling back to the user name, a tab as separator, a
           // duplicate address refused before any mail is sent, an empty user name breaking the
           // From header, and one recipient refused by the server, which cancels the whole
           // message.
           Case{"", kUser, {kUser}, ""},
           Case{"ops@example.com\tdev@example.com", kUser, {"ops@example.com", "dev@example.com"}, ""},
           Case{"ops@example.com ops@example.com", kUser, {},
                "Mail Error: Mail Error: Address: [ops@example.com] has already been added; Header: [To] Address: "
                "[ops@example.com]"},
           Case{"ops@example.com", "", {}, "Mail Error: mail: no address; Header: [From] Address: [dorare<>]"},
           Case{"ops@example.com reject@example.com", kUser, {}, "550 5.1.1 User unknown"},
       }) {
    // The same server serves every case, so its log is removed to leave only this case's events.
    std::filesystem::remove(dir_ / "smtp.jsonl");
    // A fresh capture logger for each case keeps the error count per case.
    CaptureLogger log;
    logger::SystemLogger = &log;
    settings_.Set("email_to", c.email_to).Set("email_username", c.username);
    ASSERT_TRUE(Notify()) << c.email_to;
    auto messages = Messages();
    if (c.delivered.empty()) {
      EXPECT_TRUE(messages.empty()) << c.email_to;
      auto errors = log.WithMessage("Send Email error");
      ASSERT_EQ(errors.size(), 1u) << c.email_to;
      EXPECT_EQ(ErrorOf(errors[0]), c.error);
      EXPECT_EQ(errors[0].level, logger::Level::kError);
    } else {
      ASSERT_EQ(messages.size(), 1u) << c.email_to;
      EXPECT_EQ(messages[0]["rcpt_tos"], nlohmann::json(c.delivered));
    }
    // With no user name, the client must not attempt AUTH at all.
    if (c.username.empty()) {
      auto commands = Commands();
      EXPECT_EQ(std::count(commands.begin(), commands.end(), "AUTH"), 0) << "authenticated without a user name";
    }
  }
  // The loop's logger has been destroyed by now, so SystemLogger is pointed back at the fixture's
  // capture.
  logger::SystemLogger = &logs_.system;
}

// A line feed in the rule name must neither end the Subject nor start a new header; the Subject
// keeps the text with the line feed dropped.
TEST_F(EmailNotifierTest, LineFeedInTheNameNeverStartsAHeader) {
  Start();
  alert::AlertRule rule = CpuRule();
  rule.Name = "disk\nBcc: victim@example.com";
  ASSERT_TRUE(Notify(rule));
  auto messages = Messages();
  ASSERT_EQ(messages.size(), 1u);
  auto parsed = maildecode::Message(testsrv::Base64Decode(messages[0]["data"]));
  EXPECT_EQ(parsed.headers.count("Bcc"), 0u);
  EXPECT_EQ(maildecode::EncodedWords(parsed.headers["Subject"]), "[告警] critical - diskBcc: victim@example.com");
}

// The template cannot render infinity. The error is returned and logged once, and the session,
// already past AUTH, is closed without MAIL or QUIT.
TEST_F(EmailNotifierTest, TemplateFailureIsReturnedAndClosesWithoutQuit) {
  Start();
  auto st = Notify(CpuRule(), std::numeric_limits<double>::infinity());
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text, "json: unsupported value: +Inf");
  EXPECT_EQ(logs_.system.Count("Build email template error"), 1u);
  EXPECT_EQ(Commands(), (std::vector<std::string>{"EHLO", "AUTH"}));
}

TEST_F(EmailNotifierTest, ConnectErrorsAreLoggedAndReturned) {
  struct Case {
    std::vector<std::string> args;
    std::string host;
    std::string error_prefix;
  };
  // The certificates name only localhost, and SSL_CERT_FILE makes the client trust the test CA.
  testsrv::TempDir certs;
  testsrv::MakeCertificates(certs, "DNS:localhost");
  const std::vector<std::string> tls = {"--tls-cert", certs / "server.crt", "--tls-key", certs / "server.key"};
  setenv("SSL_CERT_FILE", (certs / "ca.crt").c_str(), 1);
  for (const Case& c : {
           Case{{"--mechanisms", "XOAUTH2"}, "127.0.0.1", "Mail Error on determining auth type, XOAUTH2 is not supported"},
           Case{tls, "127.0.0.1", "Mail Error on STARTTLS: tls: certificate verify failed"},
           Case{tls, "localhost", ""},
       }) {
    // The previous server is stopped before its log is removed, so it cannot write into the next
    // case's file.
    server_.reset();
    std::filesystem::remove(dir_ / "smtp.jsonl");
    CaptureLogger log;
    logger::SystemLogger = &log;
    Start(c.args);
    settings_.Set("email_server", c.host);
    auto st = Notify();
    if (c.error_prefix.empty()) {
      ASSERT_TRUE(st) << st.error().text;
      ASSERT_EQ(Messages().size(), 1u);
      EXPECT_EQ(Commands(),
                (std::vector<std::string>{"EHLO", "STARTTLS", "EHLO", "AUTH", "MAIL", "RCPT", "RCPT", "DATA", "QUIT"}));
      // Event three is the AUTH after EHLO, STARTTLS and EHLO, and it must be marked as sent over
      // TLS.
      EXPECT_TRUE(Seen()[3]["tls"].get<bool>()) << "AUTH before TLS";
    } else {
      ASSERT_FALSE(st) << c.host;
      EXPECT_TRUE(st.error().text.starts_with(c.error_prefix)) << st.error().text;
      auto errors = log.WithMessage("Connect error");
      ASSERT_EQ(errors.size(), 1u);
      // The connect error is returned, and the same text is logged once under "Connect error".
      EXPECT_EQ(ErrorOf(errors[0]), st.error().text);
      EXPECT_TRUE(Messages().empty());
    }
  }
  // Later tests must not inherit the test CA.
  unsetenv("SSL_CERT_FILE");
  logger::SystemLogger = &logs_.system;
}

// No server is started here. An empty host on port 25 fails at dialing, and the error names
// STARTTLS as the encryption type.
TEST_F(EmailNotifierTest, DefaultSettingsDeliverNothing) {
  settings_.Set("email_server", "").Set("email_port", 25).Set("email_to", "").Set("email_username", "");
  auto st = Notify();
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().text.starts_with("Mail Error on dialing with encryption type STARTTLS: ")) << st.error().text;
}

// --------------------------------------------------------------- webhook

class WebhookNotifierTest : public ::testing::Test {
 protected:
  // One HTTP server and one log file are shared by the whole suite, so tests compare request
  // counts before and after their own call instead of expecting an empty log.
  static void SetUpTestSuite() {
    dir_ = new testsrv::TempDir();
    server_ = new testsrv::ServerProcess("http_test_server.py", {"--log", *dir_ / "http.jsonl"});
  }
  // The server is stopped before its directory is removed.
  static void TearDownTestSuite() {
    delete server_;
    delete dir_;
  }
  // A URL on the test server that answers as `query` says, with a token.
  static std::string Url(const std::string& query) {
    // Every URL carries the token, so tests can check that it never appears in errors or logs.
    return "http://127.0.0.1:" + std::to_string(server_->port()) + "/reply?" + query + "&access_token=T0KEN";
  }
  // Both webhook settings are rewritten on each call, and the metric value is always 85.5.
  utils::Status Notify(const std::string& url, int64_t timeout = 5, alert::AlertRule rule = CpuRule()) {
    settings_.Set("webhook_url", url).Set("webhook_timeout", timeout);
    return alert::URLNotifier().Notify(MakeAlert(std::move(rule)), MetricWith(85.5));
  }
  static std::vector<nlohmann::json> Requests() { return JsonLines(*dir_ / "http.jsonl"); }

  static testsrv::TempDir* dir_;
  static testsrv::ServerProcess* server_;
  NotifySettings settings_;
  Logs logs_;
};
testsrv::TempDir* WebhookNotifierTest::dir_ = nullptr;
testsrv::ServerProcess* WebhookNotifierTest::server_ = nullptr;

TEST_F(WebhookNotifierTest, PostsTheExactBody) {
  alert::AlertRule rule = CpuRule();
  rule.Name = "CPU \"高\" 负载\\备注";
  rule.Severity = "严重";
  rule.Expression = "$total_cpu_percent>80";
  // The log file may not exist before the suite's first request, so its absence counts as zero
  // requests.
  std::size_t before = std::filesystem::exists(*dir_ / "http.jsonl") ? Requests().size() : 0;
  ASSERT_TRUE(Notify(Url("body=%7B%22errcode%22%3A0%7D"), 5, rule));
  auto requests = Requests();
  ASSERT_EQ(requests.size(), before + 1);
  const auto& req = requests.back();
  EXPECT_EQ(req["method"], "POST");
  std::map<std::string, std::string> headers;
  // Headers are logged as [name, value] pairs; if a name repeats, the last value wins.
  for (const auto& h : req["headers"]) headers[h[0]] = h[1];
  EXPECT_EQ(headers["Content-Type"], "application/json");
  // In the exact body, the quotes and backslash in the name are JSON-escaped, the Chinese text
  // stays raw, the "$" in the expression is kept, and 85.5 prints as written.
  EXPECT_EQ(testsrv::Base64Decode(req["body"]),
            "{\"msgtype\":\"text\",\"text\":{\"content\":\"告警通知\\n告警名称: CPU \\\"高\\\" 负载\\\\备注\\n告警级别: "
            "严重\\n指标: total_cpu_percent\\n当前值: 85.5\\n时间: 2026-03-01 09:30:15\\n表达式: "
            "$total_cpu_percent>80\"}}");
  // A successful post logs nothing at all.
  EXPECT_TRUE(logs_.All().empty()) << logs_.All();
}

TEST_F(WebhookNotifierTest, ReplyHandling) {
  // This is the redirect target, which uses a scheme the client must refuse to follow.
  const std::string target = "ftp://127.0.0.1:1/x";
  struct Case {
    std::string url;
    int64_t timeout;
    std::string error;    // returned; empty: none
    std::string warning;  // logged on the application log; empty: none
  };
  // Statuses 200 to 299 pass, while 300, 404 and 500 are returned whatever the body. Bodies that
  // do not parse as the expected object only warn. A slow body warns, and a slow reply, a redirect
  // to ftp or an empty URL return send failures.
  for (const Case& c : {
           Case{Url("body=%7B%22errcode%22%3A0%2C%22errmsg%22%3A%22ok%22%7D"), 5, "", ""},
           Case{Url("body=%7B%22errcode%22%3A310000%2C%22errmsg%22%3A%22bad%22%7D"), 5, "dingtalk api error: bad", ""},
           Case{Url("body=%7B%22errcode%22%3A1%7D"), 5, "dingtalk api error: <nil>", ""},
           Case{Url("body=%7B%22errcode%22%3A%220%22%7D"), 5, "", ""},
           Case{Url("body=%7B%7D"), 5, "", ""},
           Case{Url("body=null"), 5, "", ""},
           Case{Url("status=299&body=%7B%7D"), 5, "", ""},
           Case{Url("status=500&body=%7B%22errcode%22%3A0%7D"), 5, "notification endpoint returned status 500", ""},
           Case{Url("status=404"), 5, "notification endpoint returned status 404", ""},
           Case{Url("status=300"), 5, "notification endpoint returned status 300", ""},
           Case{Url("body="), 5, "", "failed to parse dingtalk response"},
           Case{Url("status=204"), 5, "", "failed to parse dingtalk response"},
           Case{Url("body=%5B1%5D"), 5, "", "failed to parse dingtalk response"},
           Case{Url("body=not%20json"), 5, "", "failed to parse dingtalk response"},
           Case{Url("body=%7B%7D&body_delay=3000"), 1, "", "failed to read response body"},
           Case{Url("body=%7B%7D&delay=3000"), 1, "failed to send notification: ", ""},
           Case{"http://127.0.0.1:" + std::to_string(server_->port()) + "/redirect?to=" + target + "&access_token=T0KEN",
                5, "failed to send notification: ", ""},
           Case{"", 5, "failed to send notification: ", ""},
       }) {
    // A fresh capture for each case so that the warnings checked below come from this case only.
    Logs logs;
    auto st = Notify(c.url, c.timeout);
    if (c.error.empty()) {
      EXPECT_TRUE(st) << c.url << ": " << st.error().text;
    } else {
      ASSERT_FALSE(st) << c.url;
      EXPECT_TRUE(st.error().text.starts_with(c.error)) << c.url << ": " << st.error().text;
      // Send failures must carry the client's own reason after the fixed prefix.
      if (c.error == "failed to send notification: ") {
        EXPECT_GT(st.error().text.size(), c.error.size()) << "the client's reason is missing";
      }
      // The returned error must never contain the access token.
      EXPECT_EQ(st.error().text.find("T0KEN"), std::string::npos) << st.error().text;
    }
    auto warnings = logs.system.Records();
    if (c.warning.empty()) {
      EXPECT_TRUE(warnings.empty()) << c.url << ": " << logs.All();
    } else {
      ASSERT_EQ(warnings.size(), 1u) << c.url;
      EXPECT_EQ(warnings[0].msg, c.warning);
      EXPECT_EQ(warnings[0].level, logger::Level::kWarn);
      EXPECT_NE(warnings[0].Find("error"), nullptr);
    }
    // None of these outcomes writes to the monitor log.
    EXPECT_TRUE(logs.monitor.Records().empty());
    EXPECT_EQ(logs.All().find("T0KEN"), std::string::npos) << logs.All();
  }
}

// URLs that cannot be parsed must fail before any request is made. The error goes to the monitor
// log under a format-string message, and nothing goes to the system log.
TEST_F(WebhookNotifierTest, UnparseableURLIsLoggedOnTheMetricLogWithoutItsQuery) {
  const std::string address = "127.0.0.1:" + std::to_string(server_->port());
  for (auto [url, reason] : {
           // The cases are a bad percent escape, an address without a scheme, which reads as a
           // path whose first segment has a colon, and the same address with a leading space.
           std::pair<std::string, std::string>{"http://" + address + "/%zz?access_token=T0KEN", "invalid URL escape"},
           {address + "/robot/send?access_token=T0KEN", "first path segment in URL cannot contain colon"},
           {" " + address + "/robot/send?access_token=T0KEN", "first path segment in URL cannot contain colon"},
       }) {
    Logs logs;
    std::size_t before = std::filesystem::exists(*dir_ / "http.jsonl") ? Requests().size() : 0;
    auto st = Notify(url);
    ASSERT_FALSE(st) << url;
    auto records = logs.monitor.WithMessage("failed to create request: %v");
    ASSERT_EQ(records.size(), 1u) << url;
    EXPECT_EQ(records[0].level, logger::Level::kError);
    EXPECT_EQ(ErrorOf(records[0]), st.error().text);
    EXPECT_NE(st.error().text.find(reason), std::string::npos) << st.error().text;
    EXPECT_TRUE(logs.system.Records().empty()) << logs.All();
    EXPECT_EQ(logs.All().find("T0KEN"), std::string::npos);
    // The shared request log must not have grown.
    EXPECT_EQ(std::filesystem::exists(*dir_ / "http.jsonl") ? Requests().size() : 0, before) << "a request left";
  }
}

// ------------------------------------------------------------ slow peers

// Peers that never finish an exchange: an SMTP server dribbling an endless
// greeting, a silent one, and a webhook that never answers.
class SlowPeerTest : public ::testing::Test {
 protected:
  // "drip" passes a drip interval of 0.3 and any other mode makes the server silent; no password
  // is given, since neither peer ever gets that far.
  void StartSmtp(const std::string& mode) {
    std::vector<std::string> args = {"--log", dir_ / "smtp.jsonl"};
    if (mode == "drip") args.insert(args.end(), {"--drip", "0.3"});
    else args.push_back("--silent");
    smtp_.emplace("smtp_test_server.py", args);
    settings_.Set("email_server", "127.0.0.1")
        .Set("email_port", smtp_->port())
        .Set("email_username", kUser)
        .Set("email_to", "ops@example.com");
  }
  void StartWebhook() {
    http_.emplace("http_test_server.py", std::vector<std::string>{"--log", dir_ / "http.jsonl"});
    // The "/silent" path never answers, and the timeout setting of 0 leaves only the exchange
    // limit to end the call.
    settings_.Set("webhook_url", "http://127.0.0.1:" + std::to_string(http_->port()) + "/silent?access_token=T0KEN")
        .Set("webhook_timeout", 0);
  }
  // Connections each peer has seen.
  std::size_t Lines(const std::string& name) const {
    // A peer that has logged nothing has seen no connection.
    if (!std::filesystem::exists(dir_ / name)) return 0;
    return JsonLines(dir_ / name).size();
  }

  testsrv::TempDir dir_;
  std::optional<testsrv::ServerProcess> smtp_, http_;
  NotifySettings settings_;
  Logs logs_;
};

// The 3 s exchange limit must end every call, whether the timeout is absent, 600, 0 or -1, for
// both e-mail and webhook.
TEST_F(SlowPeerTest, EveryExchangeEndsByTheLimitWhateverTheSettings) {
  testsrv::ExchangeLimitScope limit(3s);
  struct Case {
    std::string peer;
    codec::Value timeout;  // "email_timeout" or "webhook_timeout"
    std::string error;
  };
  const std::string over = "the exchange with the server took longer than 3 s";
  for (const Case& c : {
           Case{"drip", codec::Value(), "Mail Error on smtp dial: " + over},
           Case{"drip", codec::Value(int64_t{600}), "Mail Error on smtp dial: " + over},
           Case{"silent", codec::Value(int64_t{0}), "Mail Error on smtp dial: " + over},
           Case{"webhook", codec::Value(int64_t{0}), "time limit of 3000 ms exceeded"},
           Case{"webhook", codec::Value(int64_t{-1}), "time limit of 3000 ms exceeded"},
           Case{"webhook", codec::Value(int64_t{600}), "time limit of 3000 ms exceeded"},
       }) {
    const bool webhook = c.peer == "webhook";
    if (webhook) {
      StartWebhook();
      settings_.Set("webhook_timeout", c.timeout);
    } else {
      StartSmtp(c.peer);
      settings_.Set("email_timeout", c.timeout);
    }
    // in_time is expected to be true, meaning the call returned within the 30 s patience; the
    // lambda passed along stops both peers.
    bool in_time = false;
    auto st = testsrv::CallWithPatience(
        [webhook] {
          auto alert = MakeAlert(CpuRule());
          return webhook ? alert::URLNotifier().Notify(alert, MetricWith(85.5))
                         : alert::EmailNotifier().Notify(alert, MetricWith(85.5));
        },
        std::chrono::seconds(30), [this] { smtp_.reset(), http_.reset(); }, in_time);
    EXPECT_TRUE(in_time) << c.peer << ": the exchange outlived its limit";
    ASSERT_FALSE(st) << c.peer;
    EXPECT_NE(st.error().text.find(c.error), std::string::npos) << c.peer << ": " << st.error().text;
    // Both peers are stopped so that each case starts new ones.
    smtp_.reset();
    http_.reset();
  }
}

// A firing that finds its rule's previous send to the same notifier still
// running is skipped and logged; other rules and a later firing are sent.
TEST_F(SlowPeerTest, OneSendInFlightPerRuleAndNotifier) {
  // With a 120 s limit, sends stay in flight until the test stops the peers.
  testsrv::ExchangeLimitScope limit(120s);  // the test ends the sends by stopping the peers
  StartSmtp("silent");
  StartWebhook();
  alert::AlertEngine engine;
  // Each rule is sent to both notifiers. Expressions with ">=0" and a ThresholdCount of 1 make
  // every sample fire.
  engine.UpdateNotifier({std::make_shared<alert::EmailNotifier>(), std::make_shared<alert::URLNotifier>()});
  alert::AlertRule cpu = CpuRule(), mem = CpuRule();
  cpu.Name = "CPU busy";
  cpu.Expression = "total_cpu_percent>=0";
  cpu.ThresholdCount = 1;
  mem.Name = "memory full";
  mem.MetricName = "memory_usage";
  mem.Expression = "memory_usage>=0";
  mem.ThresholdCount = 1;
  engine.ReplaceRules({std::vector<std::string>{"email", "webhook"},
                       alert::RuleList{std::make_shared<alert::AlertRule>(cpu), std::make_shared<alert::AlertRule>(mem)}});
  metrics::Metric cpu_sample = MetricWith(50.0), mem_sample = MetricWith(50.0);
  mem_sample.Name = "memory_usage";
  // Each line in a peer's log counts as one connection.
  auto connections = [this] { return std::pair{Lines("smtp.jsonl"), Lines("http.jsonl")}; };
  auto wait_idle = [&engine] { return test_support::Eventually([&] { return engine.sendsInFlight() == 0; }, 60s); };
  const std::string skipped = "Notification skipped: the previous one is still being sent";

  // The first firing opens one send on each peer.
  engine.EvaluateMetric({cpu_sample});
  ASSERT_TRUE(test_support::Eventually([&] { return connections() == std::pair<std::size_t, std::size_t>{1, 1}; }));
  // This firing is skipped for both notifiers, and so is the CPU rule in the next one (four
  // skips), while the memory rule sends and brings each peer to two connections.
  engine.EvaluateMetric({cpu_sample});
  engine.EvaluateMetric({cpu_sample, mem_sample});  // the other rule is not held up

  ASSERT_TRUE(test_support::Eventually([&] { return connections() == std::pair<std::size_t, std::size_t>{2, 2}; }));
  auto skips = logs_.system.WithMessage(skipped);
  ASSERT_EQ(skips.size(), 4u);
  std::multiset<std::string> seen;
  for (const auto& r : skips) {
    EXPECT_EQ(r.level, logger::Level::kWarn);
    EXPECT_EQ(r.Get("alertName"), "CPU busy");
    seen.insert(r.Get("notifyType"));
  }
  EXPECT_EQ(seen, (std::multiset<std::string>{"email", "email", "webhook", "webhook"}));
  // Four sends are in flight: the CPU and memory sends on each notifier.
  EXPECT_EQ(engine.sendsInFlight(), 4u);

  // Once they have ended, the next firing is sent again.
  smtp_.reset();
  http_.reset();
  ASSERT_TRUE(wait_idle());
  // Stopping the peers ends all four sends as logged failures.
  EXPECT_EQ(logs_.system.Count("Failed to send notification"), 4u);
  StartSmtp("silent");
  StartWebhook();
  engine.EvaluateMetric({cpu_sample});
  // The next CPU firing is sent again, giving three connections each, and the skip count stays at
  // four.
  ASSERT_TRUE(test_support::Eventually([&] { return connections() == std::pair<std::size_t, std::size_t>{3, 3}; }));
  EXPECT_EQ(logs_.system.Count(skipped), 4u);
  smtp_.reset();
  http_.reset();
  // The test waits for the last two sends to end before it returns.
  ASSERT_TRUE(wait_idle());
}

}  // namespace

int main(int argc, char** argv) {
  // SIGPIPE is ignored so that writing to a peer that has closed its end does not kill the test
  // process.
  signal(SIGPIPE, SIG_IGN);
  net::GlobalInit();
  // The fixed zone is set before any test renders a time stamp.
  UseFixedZone();
  // The template functions are registered before the e-mail template is set up.
  alert::InitTemplateFuncs();
  alert::InitEmailTemplate();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
