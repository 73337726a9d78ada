#include "platform/net/smtp_client.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

namespace net::smtp {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The waits RFC 5321 (4.5.3.2) allows per command; also used for the TCP
// connection and the TLS handshake, which it does not name.
constexpr Clock::duration kConnectWait = 5min;
constexpr Clock::duration kGreetingWait = 5min;
constexpr Clock::duration kCommandWait = 5min;
constexpr Clock::duration kDataInitWait = 2min;
constexpr Clock::duration kDataBlockWait = 3min;
constexpr Clock::duration kDataEndWait = 10min;
// A reply longer than this is not an SMTP reply.
constexpr std::size_t kMaxReply = 64 * 1024;

struct Reply {
  int code = 0;
  std::string text;
  std::string ToString() const { return std::to_string(code) + " " + text; }
};

std::string Base64(std::string_view in) {
  std::string out(4 * ((in.size() + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size()));
  out.resize(n < 0 ? 0 : n);
  return out;
}

std::optional<std::string> Unbase64(std::string_view in) {
  std::string clean;
  for (char c : in)
    if (c != ' ' && c != '\r' && c != '\n') clean.push_back(c);
  if (clean.size() % 4 != 0) return std::nullopt;
  std::string out(clean.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(clean.data()), static_cast<int>(clean.size()));
  if (n < 0) return std::nullopt;
  std::size_t pad = 0;
  if (!clean.empty() && clean.back() == '=') ++pad;
  if (clean.size() > 1 && clean[clean.size() - 2] == '=') ++pad;
  out.resize(static_cast<std::size_t>(n) - pad);
  return out;
}

std::string CramMD5Answer(const std::string& user, const std::string& password, const std::string& challenge) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_md5(), password.data(), static_cast<int>(password.size()),
       reinterpret_cast<const unsigned char*>(challenge.data()), challenge.size(), digest, &len);
  static const char* hex = "0123456789abcdef";
  std::string out = user + " ";
  for (unsigned i = 0; i < len; ++i) {
    out.push_back(hex[digest[i] >> 4]);
    out.push_back(hex[digest[i] & 15]);
  }
  return out;
}

// The first queued OpenSSL error as text, emptying the queue.
std::string OpenSSLError() {
  unsigned long e = ERR_get_error();
  ERR_clear_error();
  if (!e) return "handshake failed";
  char buf[256];
  ERR_error_string_n(e, buf, sizeof buf);
  return buf;
}

bool IsIPAddress(const std::string& host) {
  unsigned char buf[sizeof(in6_addr)];
  return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

bool IsLoopback(const sockaddr_storage& addr) {
  if (addr.ss_family == AF_INET) {
    auto* a = reinterpret_cast<const sockaddr_in*>(&addr);
    return (ntohl(a->sin_addr.s_addr) >> 24) == 127;
  }
  if (addr.ss_family == AF_INET6) {
    auto* a = reinterpret_cast<const sockaddr_in6*>(&addr);
    if (IN6_IS_ADDR_LOOPBACK(&a->sin6_addr)) return true;
    return IN6_IS_ADDR_V4MAPPED(&a->sin6_addr) && a->sin6_addr.s6_addr[12] == 127;
  }
  return false;
}

// Name resolution on a thread of its own, so that the caller's time limit
// also bounds a resolver that does not answer.
struct Lookup {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  int rc = 0;
  addrinfo* result = nullptr;
  ~Lookup() {
    if (result) freeaddrinfo(result);
  }
};

}  // namespace

class Client::Conn {
 public:
  ~Conn() { Close(); }

  void StartPhase(std::chrono::milliseconds limit, std::string timeout_text) {
    phase_end_.reset();
    if (limit > 0ms) phase_end_ = Clock::now() + limit;
    phase_text_ = std::move(timeout_text);
    phase_expired_ = false;
  }
  void EndPhase() { phase_end_.reset(); }
  bool phase_expired() const { return phase_expired_; }

  void Close() {
    if (ssl_) {
      SSL_free(ssl_);
      ssl_ = nullptr;
    }
    if (ctx_) {
      SSL_CTX_free(ctx_);
      ctx_ = nullptr;
    }
    if (fd_ >= 0) {
      close(fd_);
      fd_ = -1;
    }
  }

  utils::Status Dial(const std::string& host, long long port) {
    std::string where = host + ":" + std::to_string(port);
    if (host.empty()) return utils::Unexpected("dial tcp " + where + ": no server name configured");
    if (port <= 0 || port > 65535) return utils::Unexpected("dial tcp " + where + ": invalid port");

    auto lookup = std::make_shared<Lookup>();
    std::thread([lookup, host, port] {
      addrinfo hints{};
      hints.ai_family = AF_UNSPEC;
      hints.ai_socktype = SOCK_STREAM;
      addrinfo* result = nullptr;
      int rc = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &result);
      std::lock_guard lock(lookup->mu);
      lookup->rc = rc;
      lookup->result = rc == 0 ? result : nullptr;
      lookup->done = true;
      lookup->cv.notify_all();
    }).detach();
    {
      auto [until, phase] = Until(kConnectWait);
      std::unique_lock lock(lookup->mu);
      if (!lookup->cv.wait_until(lock, until, [&] { return lookup->done; }))
        return Expired(phase, kConnectWait);
      if (lookup->rc != 0)
        return utils::Unexpected("dial tcp: lookup " + host + ": " + gai_strerror(lookup->rc));
    }

    std::string last = "no address found";
    for (addrinfo* ai = lookup->result; ai; ai = ai->ai_next) {
      fd_ = socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
      if (fd_ < 0) {
        last = std::strerror(errno);
        continue;
      }
      int rc = connect(fd_, ai->ai_addr, ai->ai_addrlen);
      if (rc != 0 && errno == EINPROGRESS) {
        if (auto st = Wait(POLLOUT, kConnectWait); !st) {
          Close();
          return st;
        }
        int err = 0;
        socklen_t len = sizeof err;
        getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &len);
        rc = err ? -1 : 0;
        errno = err;
      }
      if (rc == 0) {
        sockaddr_storage peer{};
        socklen_t len = sizeof peer;
        if (getpeername(fd_, reinterpret_cast<sockaddr*>(&peer), &len) == 0) loopback_ = IsLoopback(peer);
        return utils::Ok();
      }
      last = std::string("connect: ") + std::strerror(errno);
      Close();
    }
    return utils::Unexpected("dial tcp " + where + ": " + last);
  }

  utils::Status StartTLS(const std::string& host, const std::string& ca_file) {
    ERR_clear_error();
    ctx_ = SSL_CTX_new(TLS_client_method());
    if (!ctx_) return utils::Unexpected("tls: " + OpenSSLError());
    SSL_CTX_set_min_proto_version(ctx_, TLS1_2_VERSION);
    SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, nullptr);
    if (!ca_file.empty()) {
      if (SSL_CTX_load_verify_locations(ctx_, ca_file.c_str(), nullptr) != 1)
        return utils::Unexpected("tls: cannot load " + ca_file + ": " + OpenSSLError());
    } else {
      SSL_CTX_set_default_verify_paths(ctx_);  // also honours SSL_CERT_FILE and SSL_CERT_DIR
    }
    ssl_ = SSL_new(ctx_);
    if (!ssl_ || SSL_set_fd(ssl_, fd_) != 1) return utils::Unexpected("tls: " + OpenSSLError());
    SSL_set_mode(ssl_, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl_);
    if (IsIPAddress(host)) {
      X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str());
    } else {
      X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
      X509_VERIFY_PARAM_set1_host(param, host.c_str(), 0);
      SSL_set_tlsext_host_name(ssl_, host.c_str());
    }
    for (;;) {
      ERR_clear_error();
      int rc = SSL_connect(ssl_);
      if (rc == 1) return utils::Ok();
      int err = SSL_get_error(ssl_, rc);
      if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) {
        if (auto st = Wait(err == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, kCommandWait); !st) return st;
        continue;
      }
      long verify = SSL_get_verify_result(ssl_);
      if (verify != X509_V_OK)
        return utils::Unexpected(std::string("tls: certificate verify failed: ") +
                                 X509_verify_cert_error_string(verify));
      return utils::Unexpected("tls: " + OpenSSLError());
    }
  }

  utils::Status Write(std::string_view data, Clock::duration wait) {
    while (!data.empty()) {
      if (ssl_) {
        ERR_clear_error();
        int n = SSL_write(ssl_, data.data(), static_cast<int>(std::min<std::size_t>(data.size(), 1 << 30)));
        if (n > 0) {
          data.remove_prefix(static_cast<std::size_t>(n));
          continue;
        }
        int err = SSL_get_error(ssl_, n);
        if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) {
          if (auto st = Wait(err == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, wait); !st) return st;
          continue;
        }
        return utils::Unexpected("write: " + OpenSSLError());
      }
      ssize_t n = send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n > 0) {
        data.remove_prefix(static_cast<std::size_t>(n));
      } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        if (auto st = Wait(POLLOUT, wait); !st) return st;
      } else if (n < 0 && errno != EINTR) {
        return utils::Unexpected(std::string("write: ") + std::strerror(errno));
      }
    }
    return utils::Ok();
  }

  utils::Result<Reply> ReadReply(Clock::duration wait) {
    Reply reply;
    std::size_t total = 0;
    for (bool first = true;; first = false) {
      auto line = ReadLine(wait);
      if (!line) return utils::Unexpected(line.error());
      total += line->size();
      const std::string& l = *line;
      bool digits = l.size() >= 3 && std::all_of(l.begin(), l.begin() + 3, [](char c) { return c >= '0' && c <= '9'; });
      if (!digits || (l.size() > 3 && l[3] != ' ' && l[3] != '-') || total > kMaxReply)
        return utils::Unexpected("malformed reply: " + l.substr(0, 80));
      int code = std::stoi(l.substr(0, 3));
      if (!first && code != reply.code) return utils::Unexpected("malformed reply: " + l.substr(0, 80));
      reply.code = code;
      if (!first) reply.text += "\n";
      if (l.size() > 4) reply.text += l.substr(4);
      if (l.size() == 3 || l[3] == ' ') return reply;
    }
  }

  utils::Result<Reply> Command(const std::string& line, Clock::duration wait) {
    if (auto st = Write(line + "\r\n", wait); !st) return utils::Unexpected(st.error());
    return ReadReply(wait);
  }

  // EHLO, or HELO when EHLO is refused; keeps the EHLO keywords.
  utils::Status Hello(const std::string& name) {
    auto ehlo = Command("EHLO " + name, kCommandWait);
    if (!ehlo) return utils::Unexpected(ehlo.error());
    extensions_.clear();
    if (ehlo->code == 250) {
      std::size_t start = ehlo->text.find('\n');
      while (start != std::string::npos) {
        std::size_t end = ehlo->text.find('\n', start + 1);
        std::string line = ehlo->text.substr(start + 1, end == std::string::npos ? end : end - start - 1);
        auto space = line.find(' ');
        std::string key = line.substr(0, space);
        std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::toupper(c); });
        extensions_[key] = space == std::string::npos ? "" : line.substr(space + 1);
        start = end;
      }
      return utils::Ok();
    }
    auto helo = Command("HELO " + name, kCommandWait);
    if (!helo) return utils::Unexpected(helo.error());
    if (helo->code != 250) return utils::Unexpected(helo->ToString());
    return utils::Ok();
  }

  bool encrypted() const { return ssl_ != nullptr; }
  bool loopback() const { return loopback_; }
  const std::map<std::string, std::string>& extensions() const { return extensions_; }

 private:
  // The end of the next wait: the command's own limit or the phase's end,
  // whichever comes first, and whether it is the phase's.
  std::pair<Clock::time_point, bool> Until(Clock::duration wait) const {
    auto until = Clock::now() + wait;
    if (phase_end_ && *phase_end_ <= until) return {*phase_end_, true};
    return {until, false};
  }

  utils::Status Expired(bool phase, Clock::duration wait) {
    if (phase) {
      phase_expired_ = true;
      return utils::Unexpected(phase_text_);
    }
    return utils::Unexpected("timed out after " +
                             std::to_string(std::chrono::duration_cast<std::chrono::seconds>(wait).count()) +
                             " s waiting for the server");
  }

  utils::Status Wait(short events, Clock::duration wait) {
    auto [until, phase] = Until(wait);
    for (;;) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
      if (left <= 0ms) return Expired(phase, wait);
      pollfd p{fd_, events, 0};
      int rc = poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 1 << 30)));
      if (rc > 0) return utils::Ok();
      if (rc < 0 && errno != EINTR) return utils::Unexpected(std::string("poll: ") + std::strerror(errno));
    }
  }

  utils::Status Fill(Clock::duration wait) {
    char buf[4096];
    for (;;) {
      if (ssl_) {
        ERR_clear_error();
        int n = SSL_read(ssl_, buf, sizeof buf);
        if (n > 0) {
          in_.append(buf, static_cast<std::size_t>(n));
          return utils::Ok();
        }
        int err = SSL_get_error(ssl_, n);
        if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) {
          if (auto st = Wait(err == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, wait); !st) return st;
          continue;
        }
        if (err == SSL_ERROR_ZERO_RETURN) return utils::Unexpected("connection closed by the server");
        return utils::Unexpected("read: " + OpenSSLError());
      }
      ssize_t n = recv(fd_, buf, sizeof buf, 0);
      if (n > 0) {
        in_.append(buf, static_cast<std::size_t>(n));
        return utils::Ok();
      }
      if (n == 0) return utils::Unexpected("connection closed by the server");
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        if (auto st = Wait(POLLIN, wait); !st) return st;
      } else if (errno != EINTR) {
        return utils::Unexpected(std::string("read: ") + std::strerror(errno));
      }
    }
  }

  utils::Result<std::string> ReadLine(Clock::duration wait) {
    for (;;) {
      auto nl = in_.find('\n');
      if (nl != std::string::npos) {
        std::string line = in_.substr(0, nl);
        in_.erase(0, nl + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return line;
      }
      if (in_.size() > kMaxReply) return utils::Unexpected("malformed reply: line too long");
      if (auto st = Fill(wait); !st) return utils::Unexpected(st.error());
    }
  }

  int fd_ = -1;
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  bool loopback_ = false;
  std::string in_;
  std::map<std::string, std::string> extensions_;
  std::optional<Clock::time_point> phase_end_;
  std::string phase_text_;
  bool phase_expired_ = false;
};

utils::Result<AuthMethod> ChooseAuth(std::string_view offered, bool encrypted, bool loopback) {
  bool plain = offered.find("PLAIN") != std::string_view::npos;
  bool login = offered.find("LOGIN") != std::string_view::npos;
  bool cram = offered.find("CRAM-MD5") != std::string_view::npos;
  if (!plain && !login && !cram)
    return utils::Unexpected("Mail Error on determining auth type, " + std::string(offered) + " is not supported");
  if ((plain || login) && !encrypted && !loopback) {
    if (cram) return AuthMethod::kCramMD5;
    return utils::Unexpected(
        "Mail Error on Auth: the server offers only methods that would send the password in the clear "
        "over an unencrypted connection (" +
        std::string(offered) + ")");
  }
  return plain ? AuthMethod::kPlain : login ? AuthMethod::kLogin : AuthMethod::kCramMD5;
}

Client::Client(std::unique_ptr<Conn> conn, Config config) : conn_(std::move(conn)), config_(std::move(config)) {}

Client::~Client() = default;

bool Client::encrypted() const { return conn_->encrypted(); }

const std::map<std::string, std::string>& Client::extensions() const { return conn_->extensions(); }

utils::Result<std::unique_ptr<Client>> Client::Connect(const Config& config) {
  auto conn = std::make_unique<Conn>();
  conn->StartPhase(config.connect_timeout, "Mail Error: SMTP Connection timed out");
  // A spent connection limit is reported as such, whichever step it cut.
  auto fail = [&conn](const std::string& prefix, const utils::Error& e) {
    conn->Close();
    return utils::Unexpected(conn->phase_expired() ? e.text : prefix + e.text);
  };

  if (auto st = conn->Dial(config.host, config.port); !st)
    return fail("Mail Error on dialing with encryption type STARTTLS: ", st.error());
  auto greeting = conn->ReadReply(kGreetingWait);
  if (!greeting) return fail("Mail Error on smtp dial: ", greeting.error());
  if (greeting->code != 220) return fail("Mail Error on smtp dial: ", greeting->ToString());
  if (auto st = conn->Hello(config.helo_name); !st) return fail("Mail Error on Hello: ", st.error());
  if (conn->extensions().contains("STARTTLS")) {
    auto reply = conn->Command("STARTTLS", kCommandWait);
    if (!reply) return fail("Mail Error on STARTTLS: ", reply.error());
    if (reply->code != 220) return fail("Mail Error on STARTTLS: ", reply->ToString());
    if (auto st = conn->StartTLS(config.host, config.ca_file); !st)
      return fail("Mail Error on STARTTLS: ", st.error());
    if (auto st = conn->Hello(config.helo_name); !st) return fail("Mail Error on STARTTLS: ", st.error());
  }
  conn->EndPhase();

  std::unique_ptr<Client> client(new Client(std::move(conn), config));
  if (!config.username.empty() && client->extensions().contains("AUTH")) {
    if (auto st = client->authenticate(); !st) return utils::Unexpected(st.error());
  }
  return client;
}

utils::Status Client::authenticate() {
  auto method = ChooseAuth(conn_->extensions().at("AUTH"), conn_->encrypted(), conn_->loopback());
  if (!method) {
    conn_->Close();
    return utils::Unexpected(method.error());
  }
  // Ends the exchange the way RFC 4954 cancels one, then leaves.
  auto abort = [this](const std::string& reason) {
    (void)conn_->Command("*", kCommandWait);
    (void)conn_->Command("QUIT", kCommandWait);
    conn_->Close();
    return utils::Unexpected("Mail Error on Auth: " + reason);
  };

  const std::string& user = config_.username;
  const std::string& password = config_.password;
  std::string command;
  switch (*method) {
    case AuthMethod::kPlain: command = "AUTH PLAIN " + Base64(std::string(1, '\0') + user + '\0' + password); break;
    case AuthMethod::kLogin: command = "AUTH LOGIN " + Base64(user); break;
    case AuthMethod::kCramMD5: command = "AUTH CRAM-MD5"; break;
  }
  auto reply = conn_->Command(command, kCommandWait);
  for (int round = 0; round < 8; ++round) {
    if (!reply) {
      conn_->Close();
      return utils::Unexpected("Mail Error on Auth: " + reply.error().text);
    }
    if (reply->code == 235) return utils::Ok();
    if (reply->code != 334) return abort(reply->ToString());
    auto challenge = Unbase64(reply->text);
    if (!challenge) return abort("the server's challenge is not base64");
    std::string answer;
    if (*method == AuthMethod::kLogin && challenge->find("Username") != std::string::npos) {
      answer = user;
    } else if (*method == AuthMethod::kLogin && challenge->find("Password") != std::string::npos) {
      answer = password;
    } else if (*method == AuthMethod::kCramMD5) {
      answer = CramMD5Answer(user, password, *challenge);
    } else {
      return abort("unexpected server challenge");
    }
    reply = conn_->Command(Base64(answer), kCommandWait);
  }
  return abort("too many challenges");
}

utils::Status Client::Send(const mail::Message& message) {
  if (message.error()) return utils::Unexpected(*message.error());
  if (message.recipients().empty()) return utils::Unexpected("Mail Error: No recipient specified");

  std::string data = message.Render();
  const bool quit = config_.send_timeout > 0ms;
  auto end_with_quit = [&] {
    if (quit) {
      conn_->StartPhase(config_.send_timeout, "Mail Error: SMTP Send timed out");
      (void)conn_->Command("QUIT", kCommandWait);
    }
    conn_->Close();
  };
  // A refused command is the server's answer: leave politely. A broken
  // connection or a spent limit leaves nothing to say.
  auto refused = [&](const Reply& reply) {
    end_with_quit();
    return utils::Unexpected(reply.ToString());
  };
  auto broken = [&](const utils::Error& error) {
    conn_->Close();
    return utils::Unexpected(error);
  };

  conn_->StartPhase(config_.send_timeout, "Mail Error: SMTP Send timed out");
  const auto& ext = conn_->extensions();
  std::string mail = "MAIL FROM:<" + message.sender() + ">";
  if (ext.contains("8BITMIME")) mail += " BODY=8BITMIME";
  if (ext.contains("SMTPUTF8")) mail += " SMTPUTF8";
  if (ext.contains("SIZE")) mail += " SIZE=" + std::to_string(data.size());
  auto reply = conn_->Command(mail, kCommandWait);
  if (!reply) return broken(reply.error());
  if (reply->code != 250) return refused(*reply);

  for (const auto& rcpt : message.recipients()) {
    reply = conn_->Command("RCPT TO:<" + rcpt + ">", kCommandWait);
    if (!reply) return broken(reply.error());
    if (reply->code != 250 && reply->code != 251) return refused(*reply);
  }

  reply = conn_->Command("DATA", kDataInitWait);
  if (!reply) return broken(reply.error());
  if (reply->code != 354) return refused(*reply);
  if (!data.ends_with("\r\n")) data += "\r\n";
  std::string stuffed;
  stuffed.reserve(data.size() + 16);
  for (std::size_t pos = 0; pos < data.size();) {
    std::size_t end = data.find("\r\n", pos) + 2;
    if (data[pos] == '.') stuffed.push_back('.');
    stuffed.append(data, pos, end - pos);
    pos = end;
  }
  stuffed += ".\r\n";
  if (auto st = conn_->Write(stuffed, kDataBlockWait); !st) return broken(st.error());
  reply = conn_->ReadReply(kDataEndWait);
  if (!reply) return broken(reply.error());
  if (reply->code != 250) return refused(*reply);

  end_with_quit();
  return utils::Ok();
}

}  // namespace net::smtp
