/*
 * Tests net::Do, the HTTP client. Plain-HTTP cases run against one local Python test server shared
 * by the whole suite. TLS cases run against a new server per test, using freshly made
 * certificates. The tests check how bodies, headers and statuses come back, the redirect rules,
 * scheme checks on every hop, time and size limits, proxies taken from the environment, URL
 * redaction and certificate checks. ScopedEnv changes an environment variable for one scope and
 * restores it, which the proxy and CA tests depend on. main calls net::GlobalInit before any test
 * runs.
 */
#include "platform/net/http_client.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <optional>

#include "test_servers.h"

namespace {

using namespace std::chrono_literals;

// Sets (or clears) an environment variable for one test and restores it.
class ScopedEnv {
 public:
  // Remembers the current value, or that there was none, before changing it, so the destructor can
  // restore the exact earlier state, including absence.
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) setenv(name, value->c_str(), 1);
    else unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_) setenv(name_, old_->c_str(), 1);
    else unsetenv(name_);
  }

 private:
  // Only the pointer is kept, so the name must outlive the object; the string literals passed here
  // do.
  const char* name_;
  std::optional<std::string> old_;
};

class HttpClientTest : public ::testing::Test {
 protected:
  // The server process is created with new before the first test and deleted after the last, so
  // every test shares its port.
  static void SetUpTestSuite() { server_ = new testsrv::ServerProcess("http_test_server.py", {}); }
  static void TearDownTestSuite() { delete server_; }

  std::string Url(const std::string& path) const {
    // Requests go to loopback on the port the server chose for itself.
    return "http://127.0.0.1:" + std::to_string(server_->port()) + path;
  }

  static net::HttpRequest Get(std::string url) {
    net::HttpRequest r;
    r.url = std::move(url);
    // 10 s is a generous limit, so a slow machine does not fail the cases that should succeed.
    r.timeout = 10s;
    return r;
  }

  static testsrv::ServerProcess* server_;
};
testsrv::ServerProcess* HttpClientTest::server_ = nullptr;

TEST_F(HttpClientTest, PostCarriesBodyAndHeadersExactly) {
  net::HttpRequest r = Get(Url("/echo"));
  r.method = "POST";
  r.headers = {"Content-Type: application/json"};
  r.body = std::string("{\"a\":\"\xe5\x91\x8a\\n\"}") + std::string(2000, 'x');  // past curl's 1 KiB Expect threshold
  auto res = net::Do(r);
  ASSERT_TRUE(res) << res.error().text;
  EXPECT_EQ(res->status, 200);
  // The echo reports headers as name-value pairs and the body in base64. The test decodes the body
  // to compare it byte for byte, including the UTF-8 bytes and the escaped newline.
  auto echo = nlohmann::json::parse(res->body);
  EXPECT_EQ(echo["method"], "POST");
  std::map<std::string, std::string> headers;
  for (auto& h : echo["headers"]) headers[h[0]] = h[1];
  EXPECT_EQ(headers["Content-Type"], "application/json");
  EXPECT_EQ(headers["Content-Length"], std::to_string(r.body.size()));
  EXPECT_EQ(headers.count("Expect"), 0u);
  EXPECT_FALSE(headers["User-Agent"].empty());
  EXPECT_EQ(testsrv::Base64Decode(echo["body"]), r.body);
}

TEST_F(HttpClientTest, EveryStatusIsAReply) {
  // Statuses outside 2xx still give a successful result that carries the status. A 204 reply comes
  // back with an empty body.
  for (int status : {200, 204, 299, 300, 404, 500}) {
    auto res = net::Do(Get(Url("/reply?status=" + std::to_string(status) + "&body=b" + std::to_string(status))));
    ASSERT_TRUE(res) << status << ": " << res.error().text;
    EXPECT_EQ(res->status, status);
    EXPECT_EQ(res->body, status == 204 ? "" : "b" + std::to_string(status));
  }
}

TEST_F(HttpClientTest, FollowsAtMostTenRedirects) {
  // The server's chain path redirects the given number of times and then answers "end". Ten hops
  // succeed; an eleventh makes the call fail with an error naming the limit.
  auto ten = net::Do(Get(Url("/chain/10")));
  ASSERT_TRUE(ten) << ten.error().text;
  EXPECT_EQ(ten->status, 200);
  EXPECT_EQ(ten->body, "end");

  auto eleven = net::Do(Get(Url("/chain/11")));
  ASSERT_FALSE(eleven);
  EXPECT_NE(eleven.error().text.find("stopped after 10 redirects"), std::string::npos) << eleven.error().text;
}

TEST_F(HttpClientTest, RedirectKeepsOrDropsThePostAsBrowsersDo) {
  struct Case {
    int status;
    std::string method;
    bool body;
  };
  // After a 302 or 303 the request is repeated as a GET without the body. After a 307 or 308 the
  // POST is repeated with its body, which is checked against the encoded form the echo returns.
  for (const Case& c : {Case{302, "GET", false}, Case{303, "GET", false}, Case{307, "POST", true},
                        Case{308, "POST", true}}) {
    net::HttpRequest r = Get(Url("/redirect?status=" + std::to_string(c.status) + "&to=/echo"));
    r.method = "POST";
    r.body = "payload";
    r.headers = {"Content-Type: text/plain"};
    auto res = net::Do(r);
    ASSERT_TRUE(res) << res.error().text;
    auto echo = nlohmann::json::parse(res->body);
    EXPECT_EQ(echo["method"], c.method) << c.status;
    EXPECT_EQ(echo["body"] == "cGF5bG9hZA==", c.body) << c.status;
  }
}

TEST_F(HttpClientTest, OnlyHttpAndHttpsEvenOnRedirects) {
  struct Case {
    std::string url;
    std::string expect;
  };
  const std::string target = "ftp://127.0.0.1:1/file";
  // An empty URL and the ftp and file schemes are refused outright. A redirect to ftp is refused
  // too, with a "redirect refused" prefix. A redirect to a file URL is expected only to name the
  // scheme.
  for (const Case& c : {Case{"", "unsupported protocol scheme \"\""},
                        Case{"ftp://127.0.0.1/x", "unsupported protocol scheme \"ftp\""},
                        Case{"file:///etc/passwd", "unsupported protocol scheme \"file\""},
                        Case{Url("/redirect?to=" + target), "redirect refused: unsupported protocol scheme \"ftp\""},
                        Case{Url("/redirect?to=file:///etc/passwd"), "unsupported protocol scheme \"file\""}}) {
    auto res = net::Do(Get(c.url));
    ASSERT_FALSE(res) << c.url;
    EXPECT_NE(res.error().text.find(c.expect), std::string::npos) << res.error().text;
  }
}

// With https_only set, even the first URL is refused when it is plain http.
TEST_F(HttpClientTest, HttpsOnlyRefusesPlainHttpOnEveryHop) {
  net::HttpRequest r = Get(Url("/echo"));
  r.https_only = true;
  auto first = net::Do(r);
  ASSERT_FALSE(first);
  EXPECT_NE(first.error().text.find("unsupported protocol scheme \"http\""), std::string::npos) << first.error().text;
}

TEST_F(HttpClientTest, TimeLimitCoversTheWholeExchange) {
  // The token in the query must not appear in the error text, so URLs are redacted before they go
  // into errors.
  net::HttpRequest r = Get(Url("/reply?delay=3000&token=secret"));
  r.timeout = 300ms;
  auto res = net::Do(r);
  ASSERT_FALSE(res);
  EXPECT_NE(res.error().text.find("time limit of 300 ms exceeded"), std::string::npos) << res.error().text;
  EXPECT_EQ(res.error().text.find("secret"), std::string::npos) << res.error().text;

  // The body's reading counts too; a caller may ask to keep the reply then.
  r.url = Url("/reply?body=late&body_delay=3000");
  // If the body arrives after the limit, the request fails. With keep_reply_on_body_error set, the
  // call succeeds instead: it returns the status, and the body's failure is kept in body_error.
  EXPECT_FALSE(net::Do(r));
  r.keep_reply_on_body_error = true;
  auto kept = net::Do(r);
  ASSERT_TRUE(kept) << kept.error().text;
  EXPECT_EQ(kept->status, 200);
  EXPECT_NE(kept->body_error.find("time limit"), std::string::npos);
}

// A server that never answers holds a request for net::ExchangeLimit() at
// most, whatever limit the caller set; a shorter one of the caller's holds.
TEST_F(HttpClientTest, ExchangeLimitBoundsEveryRequest) {
  testsrv::ExchangeLimitScope limit(2s);
  // A timeout of 0 does not mean "no limit" here: it is the 2 s exchange limit that ends the
  // request. A 60 s timeout is cut to the same 2 s.
  for (auto [timeout, reason] : {std::pair{0ms, "time limit of 2000 ms exceeded"},
                                 std::pair{std::chrono::milliseconds(60s), "time limit of 2000 ms exceeded"},
                                 std::pair{500ms, "time limit of 500 ms exceeded"}}) {
    net::HttpRequest r = Get(Url("/silent"));
    r.method = "POST";
    r.body = "{}";
    r.timeout = timeout;
    auto res = net::Do(r);
    ASSERT_FALSE(res) << timeout.count();
    EXPECT_NE(res.error().text.find(reason), std::string::npos) << res.error().text;
  }
}

TEST_F(HttpClientTest, BodyCapCutsTheReply) {
  net::HttpRequest r = Get(Url("/big?size=200000"));
  // The server sends 200000 bytes. Only the first 1024 are kept, and the call still counts as a
  // success.
  r.max_body = 1024;
  auto res = net::Do(r);
  ASSERT_TRUE(res) << res.error().text;
  EXPECT_EQ(res->body, std::string(1024, 'x'));
}

TEST_F(HttpClientTest, ProxiesComeFromTheEnvironmentInBothCases) {
  // The test server answers a proxied request like any other and echoes the
  // absolute URL it was asked for. Loopback targets never use a proxy.
  const std::string proxy = "http://127.0.0.1:" + std::to_string(server_->port());
  // Both spellings of the no-proxy variable are cleared, so the host machine's own settings stay
  // out of the test.
  ScopedEnv no_lower("no_proxy", std::nullopt), no_upper("NO_PROXY", std::nullopt);
  for (const char* name : {"HTTP_PROXY", "http_proxy"}) {
    // Each round sets one spelling of the proxy variable and clears the other, which shows that
    // each spelling works on its own.
    ScopedEnv other(name[0] == 'H' ? "http_proxy" : "HTTP_PROXY", std::nullopt);
    ScopedEnv env(name, proxy);
    // The target host is in the reserved .invalid domain and cannot resolve. Success therefore
    // means the request went through the proxy, which echoes the absolute URL as its path.
    auto res = net::Do(Get("http://corvanta-proxy-test.invalid/through?x=1"));
    ASSERT_TRUE(res) << name << ": " << res.error().text;
    EXPECT_EQ(nlohmann::json::parse(res->body)["path"], "http://corvanta-proxy-test.invalid/through?x=1");

    // With NO_PROXY naming the host, the request goes direct and fails because the name does not
    // resolve.
    ScopedEnv skip("NO_PROXY", "corvanta-proxy-test.invalid");
    EXPECT_FALSE(net::Do(Get("http://corvanta-proxy-test.invalid/through"))) << "NO_PROXY ignored";
  }
}

TEST(RedactURL, DropsUserInfoQueryAndFragment) {
  struct Case {
    std::string in, out;
  };
  // RedactURL keeps the scheme, host, port and path. It drops user info, the query and the
  // fragment. An @ inside the path is left alone, a string that is not a URL is cut at its first
  // question mark, and empty input stays empty.
  for (const Case& c : {Case{"https://oapi.example.com/robot/send?access_token=abc", "https://oapi.example.com/robot/send"},
                        Case{"http://user:pw@host:8080/p#frag", "http://host:8080/p"},
                        Case{"http://host/a@b", "http://host/a@b"},
                        Case{"not a url?x", "not a url"},
                        Case{"", ""}}) {
    EXPECT_EQ(net::RedactURL(c.in), c.out) << c.in;
  }
}

class HttpsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test gets a new CA and a server certificate that names only localhost, both in a
    // temporary directory, plus a server process that uses them.
    testsrv::MakeCertificates(dir_, "DNS:localhost");
    server_.emplace("http_test_server.py",
                    std::vector<std::string>{"--cert", dir_ / "server.crt", "--key", dir_ / "server.key"});
  }
  std::string Url(const std::string& host) const {
    return "https://" + host + ":" + std::to_string(server_->port()) + "/reply?body=ok";
  }
  testsrv::TempDir dir_;
  std::optional<testsrv::ServerProcess> server_;
};

TEST_F(HttpsTest, VerifiesAgainstTheCAFileAndTheName) {
  net::HttpRequest r;
  r.timeout = 10s;
  {
    // SSL_CERT_FILE points the client at the test CA for this block only.
    ScopedEnv ca("SSL_CERT_FILE", dir_ / "ca.crt");
    r.url = Url("localhost");
    auto ok = net::Do(r);
    ASSERT_TRUE(ok) << ok.error().text;
    EXPECT_EQ(ok->body, "ok");

    r.url = Url("127.0.0.1");  // the certificate names "localhost" only
    EXPECT_FALSE(net::Do(r));
  }
  // With the variable cleared, the client uses the system roots, which do not include the test CA.
  ScopedEnv system_roots("SSL_CERT_FILE", std::nullopt);
  r.url = Url("localhost");
  EXPECT_FALSE(net::Do(r)) << "a certificate from an unknown CA was accepted";
}

TEST_F(HttpsTest, HttpsOnlyRefusesARedirectToPlainHttp) {
  ScopedEnv ca("SSL_CERT_FILE", dir_ / "ca.crt");
  const std::string base = "https://localhost:" + std::to_string(server_->port());
  net::HttpRequest r;
  r.timeout = 10s;
  r.https_only = true;
  // The redirect target is percent-encoded so that its own query survives inside the to parameter.
  // An https hop is followed normally under https_only.
  r.url = base + "/redirect?to=" + base + "/reply%3Fbody%3Dsafe";
  auto ok = net::Do(r);
  ASSERT_TRUE(ok) << ok.error().text;
  EXPECT_EQ(ok->body, "safe");

  // A redirect from https to plain http is refused, and the error says it was the redirect that
  // was refused.
  r.url = base + "/redirect?to=http://localhost:1/plain";
  auto refused = net::Do(r);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().text.find("redirect refused: unsupported protocol scheme \"http\""), std::string::npos)
      << refused.error().text;
}

}  // namespace

int main(int argc, char** argv) {
  // GlobalInit runs once, before any test, and so before any request is made.
  net::GlobalInit();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
