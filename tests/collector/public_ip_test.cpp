// The public-address race against real HTTPS servers on 127.0.0.1, trusted
// through a test CA.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "collector/sysinfo.h"
#include "fake_facility.h"
#include "platform/net/http_client.h"
#include "platform/net/test_servers.h"

namespace {

using namespace std::chrono_literals;

class PublicIPTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new testsrv::TempDir();
    testsrv::MakeCertificates(*dir_, "IP:127.0.0.1");
    setenv("SSL_CERT_FILE", (*dir_ / "ca.crt").c_str(), 1);
    server_ = new testsrv::ServerProcess(
        "http_test_server.py", {"--cert", *dir_ / "server.crt", "--key", *dir_ / "server.key"});
    plain_server_ = new testsrv::ServerProcess("http_test_server.py", {});
  }
  static void TearDownTestSuite() {
    delete plain_server_;
    delete server_;
    delete dir_;
  }

  // An endpoint answering `status` with `body` (already URL-encoded) after `delay_ms`.
  static std::string Endpoint(const std::string& body, int status = 200, int delay_ms = 0) {
    return "https://127.0.0.1:" + std::to_string(server_->port()) +
           "/reply?status=" + std::to_string(status) + "&delay=" + std::to_string(delay_ms) +
           "&ctype=text/plain&body=" + body;
  }

  static testsrv::TempDir* dir_;
  static testsrv::ServerProcess* server_;
  static testsrv::ServerProcess* plain_server_;  // http only
};
testsrv::TempDir* PublicIPTest::dir_ = nullptr;
testsrv::ServerProcess* PublicIPTest::server_ = nullptr;
testsrv::ServerProcess* PublicIPTest::plain_server_ = nullptr;

TEST_F(PublicIPTest, FastestValidAnswerWins) {
  collector::SysInfo info;
  auto start = std::chrono::steady_clock::now();
  auto r = info.GetPublicIP({Endpoint("198.51.100.1", 200, 4000),
                             Endpoint("203.0.113.7%0A", 200, 100), Endpoint("oops", 500)});
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(*r, "203.0.113.7");  // less its line feed
  EXPECT_EQ(info.PublicIP, "203.0.113.7");
  EXPECT_LT(took, 3s);  // did not wait for the slow one
}

TEST_F(PublicIPTest, UnicodeSpaceAroundAnIPv6AnswerIsCut) {
  collector::SysInfo info;
  auto r = info.GetPublicIP({Endpoint("%C2%A0%202001:db8::7%E2%80%A8%0D%0A")});
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(*r, "2001:db8::7");
}

TEST_F(PublicIPTest, NoValidAnswerFailsAndLeavesTheFieldEmpty) {
  collector::SysInfo info;
  // Blank, not an address, an error page with an address-looking body.
  auto r = info.GetPublicIP(
      {Endpoint("%20%0A%09"), Endpoint("%3Chtml%3Eerror%3C/html%3E"), Endpoint("192.0.2.1", 503)});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "无法获取公网IP地址");
  EXPECT_EQ(info.PublicIP, "");
}

TEST_F(PublicIPTest, PlainHttpAndUnreachableEndpointsFail) {
  collector::SysInfo info;
  // A valid answer, but over plain http.
  std::string http = "http://127.0.0.1:" + std::to_string(plain_server_->port()) +
                     "/reply?status=200&ctype=text/plain&body=192.0.2.1";
  // A redirect from https to plain http is refused too.
  std::string encoded;
  for (char ch : http) {
    if (ch == '?')
      encoded += "%3F";
    else if (ch == '&')
      encoded += "%26";
    else if (ch == '=')
      encoded += "%3D";
    else
      encoded += ch;
  }
  std::string to_http =
      "https://127.0.0.1:" + std::to_string(server_->port()) + "/redirect?to=" + encoded;
  // A port nobody listens on: the connection is refused at once.
  auto r = info.GetPublicIP({http, to_http, "https://127.0.0.1:1/"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "无法获取公网IP地址");
}

TEST_F(PublicIPTest, GetSysInfoFillsThePublicAddress) {
  fake::Facility stats;
  stats.host_name = std::string("box");
  stats.cpu_infos = std::vector<sysstat::CpuInfo>{{"Model X", 4}};
  stats.interfaces = std::vector<sysstat::NetInterface>{};
  stats.memory = sysstat::VirtualMemory{2ull << 30, 0, 0, 0, 0};
  fake::CaptureLogger log(logger::SystemLogger);
  auto info = collector::GetSysInfo({Endpoint("203.0.113.9")}, stats);
  EXPECT_EQ(
      fake::Json(collector::ToValue(info)),
      R"({"hostname":"box","cpu_model":"Model X","cpu_cores":4,"public_ip":"203.0.113.9","local_ip":"","total_memory_gb":2})");
  auto records = log.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].msg, "GetLocalIPv4() error = %v");
}

}  // namespace

int main(int argc, char** argv) {
  net::GlobalInit();
  ::testing::InitGoogleTest(&argc, argv);
  int rc = RUN_ALL_TESTS();
  // Requests that lost the race may still be running; end as the program
  // does, without tearing the TLS library down under them.
  std::fflush(nullptr);
  _exit(rc);
}
