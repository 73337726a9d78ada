/*
 * Tests the SMTP client. First come its pure helpers, which read replies and choose an auth
 * method. Then whole sessions run against one Python SMTP server process per test, whose
 * JSON-lines log records each command, each auth attempt and each delivered message. SmtpServer
 * starts that server with fixed credentials and reads its log; ConfigFor and MessageTo build a
 * matching config and message. ScriptedPeer is a raw loopback socket that plays fixed replies, for
 * a protocol case the real server cannot produce. StartTlsTest adds certificates and points
 * SSL_CERT_FILE at the test CA.
 */
#include "platform/net/smtp_client.h"

#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <thread>

#include "mail_decode.h"
#include "platform/net/smtp_reply.h"
#include "test_servers.h"

namespace {

using namespace std::chrono_literals;
using net::smtp::AuthMethod;
using net::smtp::Client;
using net::smtp::Config;

const std::string kUser = "robot@example.com";
// The password contains a blank, and the server logs the password it received, so the tests show
// it arrives intact.
const std::string kPassword = "s3cret pw";

// One aiosmtpd server for one test, with what it saw.
class SmtpServer {
 public:
  // The log path and the fixed credentials are appended to the caller's arguments before the
  // process starts.
  explicit SmtpServer(std::vector<std::string> args = {}) {
    for (std::string a : {std::string("--log"), dir_ / "smtp.jsonl", std::string("--user"), kUser,
                          std::string("--password"), kPassword})
      args.push_back(a);
    process_.emplace("smtp_test_server.py", args);
  }
  int port() const { return process_->port(); }

  // Rereads the whole log on every call, one JSON object per line, so the result reflects
  // everything the server has logged by then.
  std::vector<nlohmann::json> Entries() const {
    std::vector<nlohmann::json> out;
    std::istringstream in(testsrv::ReadFile(dir_ / "smtp.jsonl"));
    for (std::string line; std::getline(in, line);) out.push_back(nlohmann::json::parse(line));
    return out;
  }
  std::vector<std::string> Commands() const {
    std::vector<std::string> out;
    for (const auto& e : Entries())
      if (e.contains("cmd")) out.push_back(e["cmd"]);
    return out;
  }
  // Returns the first log entry that contains key, or nothing if none does.
  std::optional<nlohmann::json> Find(const std::string& key) const {
    for (const auto& e : Entries())
      if (e.contains(key)) return e;
    return std::nullopt;
  }

  // dir_ is declared before process_, so the directory is created first and removed last, after
  // the server process has gone.
  testsrv::TempDir dir_;

 private:
  std::optional<testsrv::ServerProcess> process_;
};

// Both limits are 10 s, so only the tests that change them ever see a limit reached.
Config ConfigFor(const SmtpServer& server, std::string host = "127.0.0.1") {
  Config c;
  c.host = std::move(host);
  c.port = server.port();
  c.username = kUser;
  c.password = kPassword;
  c.connect_timeout = 10s;
  c.send_timeout = 10s;
  return c;
}

net::mail::Message MessageTo(std::vector<std::string> to) {
  net::mail::Message m;
  m.SetFrom("dorare<" + kUser + ">");
  for (const auto& r : to) m.AddTo(r);
  m.SetSubject("[告警] critical - CPU");
  // One body line starts with a dot, which must come through the DATA transfer unchanged.
  m.SetHTMLBody("<p>line</p>\n.starts with a dot\n");
  return m;
}

// A peer on 127.0.0.1 that plays a fixed script on one connection: the first
// reply on connecting, then the next one after each line it reads. Every
// wait is bounded, so it ends by itself.
class ScriptedPeer {
 public:
  // Binding to port 0 lets the system pick a free port, which getsockname reads back. The thread
  // starts after listen, so a client can connect as soon as the constructor returns.
  explicit ScriptedPeer(std::vector<std::string> replies) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (bind(listener_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || listen(listener_, 1) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      throw std::runtime_error("cannot listen");
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this, replies = std::move(replies)] { Play(replies); });
  }
  // join waits for the script to finish, which the bounded waits guarantee; the listener is closed
  // only after that.
  ~ScriptedPeer() {
    thread_.join();
    close(listener_);
  }
  int port() const { return port_; }

 private:
  static bool Readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    // Waits up to 10 s for input and gives false on a timeout or an error.
    return poll(&p, 1, 10000) == 1;
  }
  // Accepts one connection and sends the first reply at once. Before each later reply it reads one
  // byte at a time up to a newline, and stops if the line never completes. Afterwards it reads and
  // discards input until the client closes or goes quiet, then closes the connection.
  void Play(const std::vector<std::string>& replies) {
    if (!Readable(listener_)) return;
    int fd = accept(listener_, nullptr, nullptr);
    if (fd < 0) return;
    for (std::size_t i = 0; i < replies.size(); ++i) {
      if (i > 0) {
        char c = 0;
        while (c != '\n' && Readable(fd) && recv(fd, &c, 1, 0) == 1) {
        }
        if (c != '\n') break;
      }
      // MSG_NOSIGNAL keeps a client that has hung up from raising SIGPIPE in the test process.
      if (send(fd, replies[i].data(), replies[i].size(), MSG_NOSIGNAL) < 0) break;
    }
    char buf[512];
    while (Readable(fd) && recv(fd, buf, sizeof buf, 0) > 0) {
    }
    close(fd);
  }

  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
};

TEST(SmtpReply, OnlyWholeWellFormedRepliesAreRead) {
  const std::size_t cap = net::smtp::kMaxReply;
  struct Case {
    std::string in;
    int code;  // 0: no reply
    std::string text;
    std::size_t consumed;
    std::string error;  // prefix; empty with no reply: more bytes needed
  };
  // ParseReply reads one whole reply from the front of a buffer. Multi-line parts are joined with
  // LF, and a bare LF counts as a line break. consumed covers the whole reply: in the second case
  // 8 + 13 + 16 = 37 bytes, leaving "354 next" unread. An incomplete reply gives neither a reply
  // nor an error. A code that changes mid-reply, a non-digit code, a fourth digit, an empty line
  // or more than kMaxReply bytes are errors.
  for (const Case& c : {
           Case{"220 mx ready\r\n", 220, "mx ready", 14, ""},
           Case{"250-mx\r\n250-SIZE 100\n250 AUTH PLAIN\r\n354 next", 250, "mx\nSIZE 100\nAUTH PLAIN", 37, ""},
           Case{"354\r\n", 354, "", 5, ""},
           Case{"", 0, "", 0, ""},
           Case{"250-mx\r\n250 AU", 0, "", 0, ""},
           Case{"220-" + std::string(1000, '.'), 0, "", 0, ""},
           Case{"250-mx\r\n251 other code\r\n", 0, "", 0, "malformed reply: 251 other code"},
           Case{"25x ok\r\n", 0, "", 0, "malformed reply: 25x ok"},
           Case{"2500\r\n", 0, "", 0, "malformed reply: 2500"},
           Case{"\r\n", 0, "", 0, "malformed reply: "},
           Case{std::string(cap + 1, 'x'), 0, "", 0, "malformed reply: longer than"},
           Case{"220-" + std::string(cap, 'y') + "\r\n220 end\r\n", 0, "", 0, "malformed reply: longer than"},
       }) {
    auto parsed = net::smtp::ParseReply(c.in);
    const std::string what = c.in.substr(0, 40);
    if (c.code) {
      ASSERT_TRUE(parsed.reply) << what << ": " << parsed.error;
      EXPECT_EQ(parsed.reply->code, c.code) << what;
      EXPECT_EQ(parsed.reply->text, c.text) << what;
      EXPECT_EQ(parsed.consumed, c.consumed) << what;
    } else {
      EXPECT_FALSE(parsed.reply) << what;
      EXPECT_TRUE(parsed.error.starts_with(c.error)) << what << ": " << parsed.error;
      EXPECT_EQ(parsed.error.empty(), c.error.empty()) << what;
    }
  }
  // Keywords are upper-cased, the greeting line is skipped, and each value is the rest of its
  // line, which is empty when nothing follows.
  EXPECT_EQ(net::smtp::ParseExtensions("mx greets you\nsize 100\nAUTH PLAIN LOGIN\n8BITMIME"),
            (std::map<std::string, std::string>{{"SIZE", "100"}, {"AUTH", "PLAIN LOGIN"}, {"8BITMIME", ""}}));
}

// Per the table: with TLS, PLAIN is preferred to LOGIN, and LOGIN to CRAM-MD5. Without TLS on a
// host that is not loopback only CRAM-MD5 is chosen, so an offer of just PLAIN and LOGIN fails. On
// loopback the clear methods are allowed. An offer with no known method is reported by name as
// unsupported.
TEST(ChooseAuth, PartOrderAndNoPasswordInTheClear) {
  struct Case {
    std::string offered;
    bool tls, loopback;
    std::optional<AuthMethod> method;
    std::string error;
  };
  const std::string clear = "Mail Error on Auth: the server offers only methods";
  for (const Case& c : {
           Case{"LOGIN PLAIN CRAM-MD5", true, false, AuthMethod::kPlain, ""},
           Case{"LOGIN CRAM-MD5", true, false, AuthMethod::kLogin, ""},
           Case{"CRAM-MD5", false, false, AuthMethod::kCramMD5, ""},
           Case{"PLAIN LOGIN", false, true, AuthMethod::kPlain, ""},
           Case{"PLAIN CRAM-MD5", false, false, AuthMethod::kCramMD5, ""},
           Case{"PLAIN LOGIN", false, false, std::nullopt, clear},
           Case{"XOAUTH2", true, true, std::nullopt, "Mail Error on determining auth type, XOAUTH2 is not supported"},
       }) {
    auto r = net::smtp::ChooseAuth(c.offered, c.tls, c.loopback);
    if (c.method) {
      ASSERT_TRUE(r) << c.offered << ": " << r.error().text;
      EXPECT_EQ(*r, *c.method) << c.offered;
    } else {
      ASSERT_FALSE(r) << c.offered;
      EXPECT_TRUE(r.error().text.starts_with(c.error)) << r.error().text;
    }
  }
}

// The session stays unencrypted on loopback. The log must show the commands in order and ending
// with QUIT, an EHLO that greets as localhost, and a PLAIN auth carrying the exact password.
TEST(SmtpClient, PlainLoopbackExchangeInOrderWithQuit) {
  SmtpServer server;
  auto client = Client::Connect(ConfigFor(server));
  ASSERT_TRUE(client) << client.error().text;
  EXPECT_FALSE((*client)->encrypted());
  auto message = MessageTo({"first@example.com", "second@example.com"});
  auto sent = (*client)->Send(message);
  ASSERT_TRUE(sent) << sent.error().text;

  EXPECT_EQ(server.Commands(),
            (std::vector<std::string>{"EHLO", "AUTH", "MAIL", "RCPT", "RCPT", "DATA", "QUIT"}));
  auto entries = server.Entries();
  EXPECT_EQ(entries[0]["arg"], "localhost");
  auto auth = server.Find("auth");
  ASSERT_TRUE(auth);
  EXPECT_EQ((*auth)["auth"], "PLAIN");
  EXPECT_EQ((*auth)["password"], kPassword);
  EXPECT_TRUE((*auth)["ok"].get<bool>());

  auto mail = server.Find("mail_from");
  ASSERT_TRUE(mail);
  EXPECT_EQ((*mail)["mail_from"], kUser);
  EXPECT_EQ((*mail)["rcpt_tos"], (nlohmann::json{"first@example.com", "second@example.com"}));
  std::string data = testsrv::Base64Decode((*mail)["data"]);
  // MAIL FROM carries BODY=8BITMIME, SMTPUTF8 and a SIZE equal to the length of the rendered
  // message, in that order.
  EXPECT_EQ((*mail)["mail_options"],
            (nlohmann::json{"BODY=8BITMIME", "SMTPUTF8", "SIZE=" + std::to_string(message.Render().size())}));
  auto parsed = maildecode::Message(data);
  // The line that starts with a dot arrives unchanged, and the client adds no Message-ID header.
  EXPECT_EQ(maildecode::QuotedPrintable(parsed.body), "<p>line</p>\n.starts with a dot\n");
  EXPECT_EQ(parsed.headers.count("Message-ID"), 0u);
}

TEST(SmtpClient, EachOfferedMethodAuthenticates) {
  // Limiting the server to one mechanism forces the client to use it, and each mechanism must be
  // logged as accepted.
  for (const std::string mech : {"LOGIN", "CRAM-MD5"}) {
    SmtpServer server({"--mechanisms", mech});
    auto client = Client::Connect(ConfigFor(server));
    ASSERT_TRUE(client) << mech << ": " << client.error().text;
    auto auth = server.Find("auth");
    ASSERT_TRUE(auth) << mech;
    EXPECT_EQ((*auth)["auth"], mech);
    EXPECT_TRUE((*auth)["ok"].get<bool>()) << mech;
  }
}

// A 535 reply to AUTH fails Connect with that reply in the error, and the client still ends the
// session with QUIT.
TEST(SmtpClient, RefusedAuthCancelsAndQuits) {
  SmtpServer server;
  Config config = ConfigFor(server);
  config.password = "wrong";
  auto client = Client::Connect(config);
  ASSERT_FALSE(client);
  EXPECT_TRUE(client.error().text.starts_with("Mail Error on Auth: 535")) << client.error().text;
  auto commands = server.Commands();
  EXPECT_EQ(commands.back(), "QUIT");
}

TEST(SmtpClient, UnsupportedMethodOnlyIsAConnectError) {
  SmtpServer server({"--mechanisms", "XOAUTH2"});
  auto client = Client::Connect(ConfigFor(server));
  ASSERT_FALSE(client);
  EXPECT_EQ(client.error().text, "Mail Error on determining auth type, XOAUTH2 is not supported");
}

// With both limits at 0 the session still completes. Destroying the client then ends the
// connection without sending QUIT, and with no username no AUTH command is sent.
TEST(SmtpClient, WithoutTimeLimitTheConnectionEndsWithoutQuit) {
  SmtpServer server;
  Config config = ConfigFor(server);
  config.connect_timeout = config.send_timeout = 0ms;
  config.username.clear();  // no AUTH either
  auto client = Client::Connect(config);
  ASSERT_TRUE(client) << client.error().text;
  auto sent = (*client)->Send(MessageTo({"first@example.com"}));
  ASSERT_TRUE(sent) << sent.error().text;
  client->reset();
  EXPECT_EQ(server.Commands(), (std::vector<std::string>{"EHLO", "MAIL", "RCPT", "DATA"}));
}

// The server refuses EHLO, so the client falls back to HELO, which offers no keywords.
TEST(SmtpClient, FallsBackToHelo) {
  SmtpServer server({"--refuse-ehlo"});
  auto client = Client::Connect(ConfigFor(server));
  ASSERT_TRUE(client) << client.error().text;
  ASSERT_TRUE((*client)->Send(MessageTo({"first@example.com"})));
  // No EHLO keywords: no AUTH, no MAIL options.
  EXPECT_EQ(server.Commands(), (std::vector<std::string>{"EHLO", "HELO", "MAIL", "RCPT", "DATA", "QUIT"}));
  EXPECT_EQ((*server.Find("mail_from"))["mail_options"], nlohmann::json::array());
}

// The refused RCPT fails Send with the server's reply text alone. Nothing is delivered, so no
// mail_from entry is logged.
TEST(SmtpClient, RefusedRecipientCarriesTheServerReplyAndQuits) {
  SmtpServer server;
  auto client = Client::Connect(ConfigFor(server));
  ASSERT_TRUE(client) << client.error().text;
  auto sent = (*client)->Send(MessageTo({"ok@example.com", "reject@example.com"}));
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().text, "550 5.1.1 User unknown");
  EXPECT_EQ(server.Commands().back(), "QUIT");
  EXPECT_FALSE(server.Find("mail_from"));
}

// An empty recipient list and the error a message kept from a bad address both fail inside Send.
// Only the commands from Connect appear in the log.
TEST(SmtpClient, InvalidOrEmptyMessageFailsBeforeAnyCommand) {
  SmtpServer server;
  auto client = Client::Connect(ConfigFor(server));
  ASSERT_TRUE(client) << client.error().text;
  auto none = (*client)->Send(MessageTo({}));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text, "Mail Error: No recipient specified");
  auto bad = (*client)->Send(MessageTo({"a@example.com,"}));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text, "Mail Error: mail: expected single address; Header: [To] Address: [a@example.com,]");
  EXPECT_EQ(server.Commands(), (std::vector<std::string>{"EHLO", "AUTH"}));
}

// The server's data delay of 5 is longer than the 1 s send limit, so Send fails with the timeout
// error.
TEST(SmtpClient, SendingLimit) {
  SmtpServer server({"--data-delay", "5"});
  Config config = ConfigFor(server);
  config.send_timeout = 1s;
  auto client = Client::Connect(config);
  ASSERT_TRUE(client) << client.error().text;
  auto sent = (*client)->Send(MessageTo({"first@example.com"}));
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().text, "Mail Error: SMTP Send timed out");
}

TEST(SmtpClient, ConnectionLimitAndDialErrors) {
  // A listener that never accepts: the TCP connection succeeds, no greeting.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(fd, 4), 0);
  socklen_t len = sizeof addr;
  // Reads back the port the system picked for the listener.
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);

  Config config;
  config.host = "127.0.0.1";
  config.port = ntohs(addr.sin_port);
  // The connection waits in the listen backlog, but no greeting ever comes, so the 500 ms limit
  // ends Connect.
  config.connect_timeout = 500ms;
  auto silent = Client::Connect(config);
  ASSERT_FALSE(silent);
  EXPECT_EQ(silent.error().text, "Mail Error: SMTP Connection timed out");
  close(fd);  // now nobody listens there

  // With the listener closed the connection is refused. The error names the dial, the STARTTLS
  // encryption type and the address.
  auto refused = Client::Connect(config);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().text.starts_with("Mail Error on dialing with encryption type STARTTLS: dial tcp 127.0.0.1:"))
      << refused.error().text;

  // An empty host and port 0 both fail as dial errors.
  for (auto [host, port] : {std::pair<std::string, long long>{"", 25}, {"127.0.0.1", 0}}) {
    config.host = host;
    config.port = port;
    auto r = Client::Connect(config);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().text.starts_with("Mail Error on dialing with encryption type STARTTLS: ")) << r.error().text;
  }
}

// However the server stalls and whatever limits the caller set, a session
// ends by net::ExchangeLimit(), counted once from the start of Connect: a
// server that sends a byte every 0.3 s never moves that end. A shorter
// limit of the caller's still holds.
TEST(SmtpClient, ExchangeLimitEndsEverySessionHoweverTheServerStalls) {
  testsrv::ExchangeLimitScope limit(2s);
  const std::string over = "the exchange with the server took longer than 2 s";
  struct Case {
    std::vector<std::string> server;
    std::chrono::milliseconds connect_timeout, send_timeout;
    std::string connect_error;  // empty: connects, and then
    std::string send_error;
  };
  // A drip or silent server makes Connect fail at the 2 s exchange limit whatever limits the
  // caller set, unless a shorter connect limit is reached first. A 30 s data delay makes Send fail
  // at the same limit.
  for (const Case& c : {
           Case{{"--drip", "0.3"}, 0ms, 0ms, "Mail Error on smtp dial: " + over, ""},
           Case{{"--drip", "0.3"}, 60s, 60s, "Mail Error on smtp dial: " + over, ""},
           Case{{"--silent"}, 0ms, 0ms, "Mail Error on smtp dial: " + over, ""},
           Case{{"--silent"}, 500ms, 0ms, "Mail Error: SMTP Connection timed out", ""},
           Case{{"--data-delay", "30"}, 0ms, 0ms, "", over},
           Case{{"--data-delay", "30"}, 60s, 60s, "", over},
       }) {
    // The server is held in an optional so that the lambda passed to CallWithPatience can end it
    // with reset.
    std::optional<SmtpServer> server(std::in_place, c.server);
    Config config = ConfigFor(*server);
    config.connect_timeout = c.connect_timeout;
    config.send_timeout = c.send_timeout;
    bool in_time = false;
    // CallWithPatience runs the session with 30 s of patience and reports in in_time whether it
    // ended within that time.
    auto [connect_error, send_error] = testsrv::CallWithPatience(
        [&config] {
          auto client = Client::Connect(config);
          if (!client) return std::pair<std::string, std::string>{client.error().text, ""};
          auto sent = (*client)->Send(MessageTo({"first@example.com"}));
          return std::pair<std::string, std::string>{"", sent ? "" : sent.error().text};
        },
        30s, [&server] { server.reset(); }, in_time);
    EXPECT_TRUE(in_time) << c.server[0] << ": the session outlived its limit";
    EXPECT_EQ(connect_error, c.connect_error) << c.server[0];
    EXPECT_EQ(send_error, c.send_error) << c.server[0];
  }
}

// Bytes after the reply to STARTTLS would be read as the first replies under
// TLS, though anybody on the path could have put them there.
TEST(SmtpClient, RepliesAheadOfTheTlsHandshakeAreRefused) {
  // The third send puts a greeting and an EHLO reply right after the 220 that answers STARTTLS.
  // Connect must refuse those extra bytes rather than treat them as replies under TLS.
  ScriptedPeer peer({"220 mx\r\n", "250-mx\r\n250 STARTTLS\r\n", "220 go ahead\r\n250-mx\r\n250 AUTH PLAIN\r\n"});
  Config config;
  config.host = "127.0.0.1";
  config.port = peer.port();
  config.connect_timeout = 10s;
  auto client = Client::Connect(config);
  ASSERT_FALSE(client);
  EXPECT_EQ(client.error().text, "Mail Error on STARTTLS: the server sent more than its reply before TLS began");
}

class StartTlsTest : public ::testing::Test {
 protected:
  // Makes certificates for localhost and starts a server that uses them. The earlier SSL_CERT_FILE
  // value is saved and restored in TearDown.
  void SetUp() override {
    testsrv::MakeCertificates(certs_, "DNS:localhost");
    server_.emplace(std::vector<std::string>{"--tls-cert", certs_ / "server.crt", "--tls-key", certs_ / "server.key"});
    const char* old = std::getenv("SSL_CERT_FILE");
    if (old) saved_ = old;
    setenv("SSL_CERT_FILE", (certs_ / "ca.crt").c_str(), 1);
  }
  void TearDown() override {
    if (saved_) setenv("SSL_CERT_FILE", saved_->c_str(), 1);
    else unsetenv("SSL_CERT_FILE");
  }
  testsrv::TempDir certs_;
  std::optional<SmtpServer> server_;
  std::optional<std::string> saved_;
};

TEST_F(StartTlsTest, UpgradesAndChecksTheServerName) {
  auto client = Client::Connect(ConfigFor(*server_, "localhost"));
  ASSERT_TRUE(client) << client.error().text;
  EXPECT_TRUE((*client)->encrypted());
  ASSERT_TRUE((*client)->Send(MessageTo({"first@example.com"})));
  // STARTTLS is followed by a second EHLO. The log marks the first entry as plain and the third as
  // encrypted.
  EXPECT_EQ(server_->Commands(),
            (std::vector<std::string>{"EHLO", "STARTTLS", "EHLO", "AUTH", "MAIL", "RCPT", "DATA", "QUIT"}));
  auto entries = server_->Entries();
  EXPECT_FALSE(entries[0]["tls"].get<bool>());
  EXPECT_TRUE(entries[2]["tls"].get<bool>());  // the second EHLO and all after it

  // Connecting by IP address fails the STARTTLS step, because the certificate names only
  // localhost.
  auto by_ip = Client::Connect(ConfigFor(*server_, "127.0.0.1"));
  ASSERT_FALSE(by_ip);
  EXPECT_TRUE(by_ip.error().text.starts_with("Mail Error on STARTTLS: ")) << by_ip.error().text;

  unsetenv("SSL_CERT_FILE");  // the system roots do not know the test CA
  auto unknown = Client::Connect(ConfigFor(*server_, "localhost"));
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(unknown.error().text.starts_with("Mail Error on STARTTLS: ")) << unknown.error().text;
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);  // as the program does: a peer that hangs up is an error value
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
