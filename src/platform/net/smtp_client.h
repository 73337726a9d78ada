// The SMTP client (RFC 5321) on OpenSSL, as the e-mail notifier uses it:
// one connection per message, STARTTLS whenever the server offers it, the
// authentication method chosen from the server's offer, and error texts
// that name the step that failed.
//
//   auto client = net::smtp::Client::Connect(config);   // greeting .. AUTH
//   if (!client) ... client.error().text
//   utils::Status sent = (*client)->Send(message);     // MAIL .. DATA [QUIT]
//
// Time limits: the caller's connection limit covers the TCP connection, the
// greeting, EHLO/HELO and STARTTLS; its sending limit covers MAIL, RCPT and
// DATA. Besides, the whole session, from the name lookup in Connect to the
// last reply of Send, ends by net::ExchangeLimit() after Connect began,
// however slowly the server keeps sending, so a stalled or dribbling server
// cannot hold a thread and a socket for ever even when the caller set no
// limit.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "platform/net/mail_message.h"
#include "utils/result.h"

namespace net::smtp {

struct Config {
  std::string host;
  long long port = 25;
  std::string username;  // empty: no authentication
  std::string password;
  std::string helo_name = "localhost";
  // Zero: no limit of the caller's own (the session's limit still applies).
  std::chrono::milliseconds connect_timeout{0};
  std::chrono::milliseconds send_timeout{0};
  // Roots for the server's certificate; empty: the system's, or the file
  // that SSL_CERT_FILE names.
  std::string ca_file;
};

enum class AuthMethod { kPlain, kLogin, kCramMD5 };

// The method for an AUTH offer: PLAIN, then LOGIN, then CRAM-MD5, as the
// offer contains them. A password never crosses the network in the clear:
// without TLS to a server that is not on this machine, PLAIN and LOGIN give
// way to CRAM-MD5 or, when it is not offered, to an error.
utils::Result<AuthMethod> ChooseAuth(std::string_view offered, bool encrypted, bool loopback);

class Client {
 public:
  // Connects, greets, upgrades to TLS when offered and authenticates when a
  // user name is set and the server offers AUTH. Nothing stays open on
  // failure.
  static utils::Result<std::unique_ptr<Client>> Connect(const Config& config);

  // Sends one message to all its recipients. An invalid message or one
  // without recipients fails before any command. With a sending limit the
  // exchange ends with QUIT (also after a refused command); without one the
  // connection is simply closed.
  utils::Status Send(const mail::Message& message);

  // Closes the connection without QUIT.
  ~Client();

  bool encrypted() const;
  // The server's EHLO keywords (upper case) and their parameters.
  const std::map<std::string, std::string>& extensions() const;

  class Conn;

 private:
  explicit Client(std::unique_ptr<Conn> conn, Config config);
  utils::Status authenticate();

  std::unique_ptr<Conn> conn_;
  Config config_;
};

}  // namespace net::smtp
