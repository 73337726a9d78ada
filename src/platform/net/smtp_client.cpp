/*
 * Implements the SMTP client declared alongside. Client::Connect builds a Conn, dials, reads the
 * greeting, sends EHLO, upgrades with STARTTLS when offered and then authenticates; Client::Send
 * runs MAIL, RCPT, DATA and possibly QUIT over the same Conn. Conn owns the non-blocking socket,
 * the OpenSSL context and session, and a buffer of received bytes that ReadReply drains one reply
 * at a time through ParseReply. Every blocking step goes through Wait, which polls until the
 * earlier of two fixed deadlines: the current phase's, set by StartPhase, and the whole
 * exchange's, fixed when the Conn is built. Failures come back as utils::Status or Result values,
 * and the Client paths close the connection before returning one.
 */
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

#include "platform/net/exchange_limit.h"
#include "platform/net/smtp_reply.h"

namespace net::smtp {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Standard padded base64. The buffer holds 4 characters per started 3-byte group, so "ab" gives
// "YWI=". A negative count from EVP_EncodeBlock leaves an empty string.
std::string Base64(std::string_view in) {
  std::string out(4 * ((in.size() + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size()));
  out.resize(n < 0 ? 0 : n);
  return out;
}

// The CRAM-MD5 response before base64: the user name, a space, then HMAC-MD5 of the decoded
// challenge keyed by the password, as lowercase hex with two digits per digest byte, high nibble
// first. authenticate base64-encodes the result.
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
  // An empty queue still yields a text, so callers always get a reason to report.
  if (!e) return "handshake failed";
  char buf[256];
  ERR_error_string_n(e, buf, sizeof buf);
  return buf;
}

// True for literal IPv4 or IPv6 text. StartTLS then checks the certificate against the IP address
// instead of a host name and sends no SNI.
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
  // Dial and the detached resolver thread share this object through a shared_ptr, so whichever
  // finishes last frees it. mu guards done, rc and result.
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  int rc = 0;
  addrinfo* result = nullptr;
  // Frees the resolver's list even when Dial stopped waiting and the thread finished later.
  ~Lookup() {
    if (result) freeaddrinfo(result);
  }
};

}  // namespace

// Owns one connection's socket, TLS objects, received-byte buffer and deadlines.
class Client::Conn {
 public:
  // The exchange's own limit starts with the connection object, before the
  // name lookup, and is never extended.
  Conn() : exchange_end_(Clock::now() + ExchangeLimit()) {}
  ~Conn() { Close(); }

  // Sets a fresh phase deadline measured from now. A zero or negative limit leaves only the
  // exchange deadline. Clearing phase_expired_ lets Connect's fail tell whether this phase, rather
  // than an earlier one, ran out.
  void StartPhase(std::chrono::milliseconds limit, std::string timeout_text) {
    phase_end_.reset();
    if (limit > 0ms) phase_end_ = Clock::now() + limit;
    phase_text_ = std::move(timeout_text);
    phase_expired_ = false;
  }
  void EndPhase() { phase_end_.reset(); }
  bool phase_expired() const { return phase_expired_; }

  // Frees the SSL session before the context it came from, then closes the descriptor. Each handle
  // is reset, so a second call, such as the destructor's after a failure, does nothing.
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

  // Resolves host and tries each returned address in turn until one connects. When none connects,
  // the error text of the last failed attempt is reported.
  utils::Status Dial(const std::string& host, long long port) {
    std::string where = host + ":" + std::to_string(port);
    if (host.empty()) return utils::Unexpected("dial tcp " + where + ": no server name configured");
    // For example, port 0 or 70000 fails here before any lookup.
    if (port <= 0 || port > 65535) return utils::Unexpected("dial tcp " + where + ": invalid port");

    // The thread holds its own reference. If the wait below times out and Dial returns, the thread
    // still writes into a live Lookup.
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
      auto [until, phase] = Until();
      std::unique_lock lock(lookup->mu);
      // Waits against the same phase and exchange deadlines as any socket wait. On timeout Dial
      // returns while the lookup keeps running.
      if (!lookup->cv.wait_until(lock, until, [&] { return lookup->done; })) return Expired(phase);
      if (lookup->rc != 0)
        return utils::Unexpected("dial tcp: lookup " + host + ": " + gai_strerror(lookup->rc));
    }

    std::string last = "no address found";
    for (addrinfo* ai = lookup->result; ai; ai = ai->ai_next) {
      // Non-blocking, so connect and every later read and write go through Wait and its deadlines.
      fd_ = socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
      if (fd_ < 0) {
        last = std::strerror(errno);
        continue;
      }
      int rc = connect(fd_, ai->ai_addr, ai->ai_addrlen);
      // A non-blocking connect normally reports EINPROGRESS. Writability then signals completion,
      // and SO_ERROR gives the outcome, copied into errno for the message below.
      if (rc != 0 && errno == EINPROGRESS) {
        // A spent deadline or a poll failure ends dialling at once instead of trying the next
        // address.
        if (auto st = Wait(POLLOUT); !st) {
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
        // Records whether the peer is on this machine, for ChooseAuth; if getpeername fails the
        // flag stays false.
        if (getpeername(fd_, reinterpret_cast<sockaddr*>(&peer), &len) == 0) loopback_ = IsLoopback(peer);
        return utils::Ok();
      }
      last = std::string("connect: ") + std::strerror(errno);
      // Closes this attempt's socket, so the next address starts with fd_ at -1.
      Close();
    }
    return utils::Unexpected("dial tcp " + where + ": " + last);
  }

  // Upgrades the open socket to TLS 1.2 or later. The server's chain is verified against ca_file
  // or the default roots, and its name or IP address against host.
  utils::Status StartTLS(const std::string& host, const std::string& ca_file) {
    ERR_clear_error();
    ctx_ = SSL_CTX_new(TLS_client_method());
    if (!ctx_) return utils::Unexpected("tls: " + OpenSSLError());
    SSL_CTX_set_min_proto_version(ctx_, TLS1_2_VERSION);
    // SSL_VERIFY_PEER makes the handshake fail on a certificate that does not verify.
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
      // A wildcard must make up a whole label; partial wildcards such as w* are refused.
      X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
      X509_VERIFY_PARAM_set1_host(param, host.c_str(), 0);
      // SNI is sent only for names, because an IP literal is not allowed there.
      SSL_set_tlsext_host_name(ssl_, host.c_str());
    }
    // The socket is non-blocking, so the handshake is retried after waiting for whichever
    // direction OpenSSL asks for.
    for (;;) {
      ERR_clear_error();
      int rc = SSL_connect(ssl_);
      if (rc == 1) return utils::Ok();
      int err = SSL_get_error(ssl_, rc);
      if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) {
        if (auto st = Wait(err == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT); !st) return st;
        continue;
      }
      // A failed chain or name check is reported with the verifier's own reason instead of the
      // generic queued error.
      long verify = SSL_get_verify_result(ssl_);
      if (verify != X509_V_OK)
        return utils::Unexpected(std::string("tls: certificate verify failed: ") +
                                 X509_verify_cert_error_string(verify));
      return utils::Unexpected("tls: " + OpenSSLError());
    }
  }

  // Sends all of data, through TLS once StartTLS has succeeded and on the raw socket before that,
  // waiting for the socket as needed.
  utils::Status Write(std::string_view data) {
    while (!data.empty()) {
      if (ssl_) {
        ERR_clear_error();
        // The chunk is capped at 1 << 30 bytes so its length fits SSL_write's int.
        int n = SSL_write(ssl_, data.data(), static_cast<int>(std::min<std::size_t>(data.size(), 1 << 30)));
        if (n > 0) {
          data.remove_prefix(static_cast<std::size_t>(n));
          continue;
        }
        int err = SSL_get_error(ssl_, n);
        if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) {
          if (auto st = Wait(err == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT); !st) return st;
          continue;
        }
        return utils::Unexpected("write: " + OpenSSLError());
      }
      // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a SIGPIPE.
      ssize_t n = send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n > 0) {
        data.remove_prefix(static_cast<std::size_t>(n));
      } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        if (auto st = Wait(POLLOUT); !st) return st;
      } else if (n < 0 && errno != EINTR) {
        return utils::Unexpected(std::string("write: ") + std::strerror(errno));
      }
    }
    return utils::Ok();
  }

  // Returns the next complete reply, reading more bytes until ParseReply finds one. Bytes after
  // that reply stay in in_ for the next call.
  utils::Result<Reply> ReadReply() {
    // Parsed again only when a line has ended, so a peer sending one byte at
    // a time costs one scan per line, not per byte.
    for (bool line_ended = in_.find('\n') != std::string::npos;;) {
      // An oversized buffer is parsed too, so ParseReply reports it as too long instead of reading
      // on for ever.
      if (line_ended || in_.size() > kMaxReply) {
        ParsedReply parsed = ParseReply(in_);
        if (!parsed.error.empty()) return utils::Unexpected(parsed.error);
        if (parsed.reply) {
          in_.erase(0, parsed.consumed);
          return std::move(*parsed.reply);
        }
      }
      const std::size_t before = in_.size();
      if (auto st = Fill(); !st) return utils::Unexpected(st.error());
      // Only the newly read bytes are searched for a line end.
      line_ended = in_.find('\n', before) != std::string::npos;
    }
  }

  // Sends one command line ending in CR LF and returns its reply; a failed write skips the read.
  utils::Result<Reply> Command(const std::string& line) {
    if (auto st = Write(line + "\r\n"); !st) return utils::Unexpected(st.error());
    return ReadReply();
  }

  // Bytes that arrived beyond the last reply read: after the reply to
  // STARTTLS there must be none, or they would pass for replies sent
  // under TLS.
  bool has_unread() const { return !in_.empty(); }

  // EHLO, or HELO when EHLO is refused; keeps the EHLO keywords.
  utils::Status Hello(const std::string& name) {
    // A transport error on EHLO is returned without trying HELO; only a refusal code falls back to
    // HELO.
    auto ehlo = Command("EHLO " + name);
    if (!ehlo) return utils::Unexpected(ehlo.error());
    // Cleared before each greeting, so the EHLO after STARTTLS replaces the keywords seen in the
    // clear, and a HELO fallback leaves none.
    extensions_.clear();
    if (ehlo->code == 250) {
      extensions_ = ParseExtensions(ehlo->text);
      return utils::Ok();
    }
    auto helo = Command("HELO " + name);
    if (!helo) return utils::Unexpected(helo.error());
    if (helo->code != 250) return utils::Unexpected(helo->ToString());
    return utils::Ok();
  }

  bool encrypted() const { return ssl_ != nullptr; }
  bool loopback() const { return loopback_; }
  const std::map<std::string, std::string>& extensions() const { return extensions_; }

 private:
  // The end of any wait: the phase's end or the exchange's, whichever comes
  // first, and whether it is the phase's. Both are fixed points in time, so
  // bytes trickling in never move them.
  std::pair<Clock::time_point, bool> Until() const {
    // A tie counts as the phase's deadline, so the phase's text is reported.
    if (phase_end_ && *phase_end_ <= exchange_end_) return {*phase_end_, true};
    return {exchange_end_, false};
  }

  // Marks the phase as spent, so Connect reports its text without a prefix. The exchange limit
  // gets a text of its own, giving the limit in whole seconds.
  utils::Status Expired(bool phase) {
    if (phase) {
      phase_expired_ = true;
      return utils::Unexpected(phase_text_);
    }
    return utils::Unexpected("the exchange with the server took longer than " +
                             std::to_string(std::chrono::duration_cast<std::chrono::seconds>(ExchangeLimit()).count()) +
                             " s");
  }

  // Polls for events until they are ready or the deadline fixed on entry passes. EINTR, or a poll
  // that timed out, loops back with the remaining time computed again.
  utils::Status Wait(short events) {
    auto [until, phase] = Until();
    for (;;) {
      // Rounded up, so a remainder under a millisecond still polls once instead of counting as
      // expired. The timeout is also capped to fit poll's int.
      auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
      if (left <= 0ms) return Expired(phase);
      pollfd p{fd_, events, 0};
      int rc = poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 1 << 30)));
      if (rc > 0) return utils::Ok();
      if (rc < 0 && errno != EINTR) return utils::Unexpected(std::string("poll: ") + std::strerror(errno));
    }
  }

  // Appends one chunk of at most 4096 bytes to in_, waiting as needed. A clean close from TLS or
  // TCP is an error, since Fill runs only while a reply is awaited.
  utils::Status Fill() {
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
        // SSL_read may need the socket to be writable, so the wait direction comes from OpenSSL.
        if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) {
          if (auto st = Wait(err == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT); !st) return st;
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
        if (auto st = Wait(POLLIN); !st) return st;
      } else if (errno != EINTR) {
        return utils::Unexpected(std::string("read: ") + std::strerror(errno));
      }
    }
  }

  int fd_ = -1;
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  bool loopback_ = false;
  // Received bytes that no reply has consumed yet.
  std::string in_;
  std::map<std::string, std::string> extensions_;
  // Fixed at construction and never moved.
  Clock::time_point exchange_end_;
  // Empty when the current phase has no limit of its own.
  std::optional<Clock::time_point> phase_end_;
  std::string phase_text_;
  bool phase_expired_ = false;
};

// Works by substring checks on the AUTH parameters. For example, the offer "PLAIN CRAM-MD5" over
// an unencrypted link to a remote server gives kCramMD5. The same offer under TLS gives kPlain.
// "LOGIN" alone, unencrypted and remote, is an error.
utils::Result<AuthMethod> ChooseAuth(std::string_view offered, bool encrypted, bool loopback) {
  bool plain = offered.find("PLAIN") != std::string_view::npos;
  bool login = offered.find("LOGIN") != std::string_view::npos;
  bool cram = offered.find("CRAM-MD5") != std::string_view::npos;
  if (!plain && !login && !cram)
    return utils::Unexpected("Mail Error on determining auth type, " + std::string(offered) + " is not supported");
  // An offer of CRAM-MD5 alone skips this branch and gives kCramMD5 below, since that method never
  // sends the password itself.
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
  // The Conn, and with it the exchange deadline, exists before any step. The connect phase then
  // covers dialling, the greeting, EHLO and the whole STARTTLS upgrade.
  auto conn = std::make_unique<Conn>();
  conn->StartPhase(config.connect_timeout, "Mail Error: SMTP Connection timed out");
  // A spent connection limit is reported as such, whichever step it cut.
  auto fail = [&conn](const std::string& prefix, const utils::Error& e) {
    // Closes before returning. After a spent phase the timeout text stands alone; otherwise the
    // step's prefix is added.
    conn->Close();
    return utils::Unexpected(conn->phase_expired() ? e.text : prefix + e.text);
  };

  if (auto st = conn->Dial(config.host, config.port); !st)
    return fail("Mail Error on dialing with encryption type STARTTLS: ", st.error());
  auto greeting = conn->ReadReply();
  if (!greeting) return fail("Mail Error on smtp dial: ", greeting.error());
  // Only a 220 greeting opens a session.
  if (greeting->code != 220) return fail("Mail Error on smtp dial: ", greeting->ToString());
  if (auto st = conn->Hello(config.helo_name); !st) return fail("Mail Error on Hello: ", st.error());
  if (conn->extensions().contains("STARTTLS")) {
    auto reply = conn->Command("STARTTLS");
    if (!reply) return fail("Mail Error on STARTTLS: ", reply.error());
    if (reply->code != 220) return fail("Mail Error on STARTTLS: ", reply->ToString());
    if (conn->has_unread())
      return fail("Mail Error on STARTTLS: ", utils::Error("the server sent more than its reply before TLS began"));
    if (auto st = conn->StartTLS(config.host, config.ca_file); !st)
      return fail("Mail Error on STARTTLS: ", st.error());
    // Repeats EHLO so that extensions holds what the server offers under TLS, which is what the
    // AUTH check below reads.
    if (auto st = conn->Hello(config.helo_name); !st) return fail("Mail Error on STARTTLS: ", st.error());
  }
  // Authentication runs under the exchange deadline only.
  conn->EndPhase();

  std::unique_ptr<Client> client(new Client(std::move(conn), config));
  // Without an AUTH keyword, a configured user name is skipped and the client connects
  // unauthenticated.
  if (!config.username.empty() && client->extensions().contains("AUTH")) {
    if (auto st = client->authenticate(); !st) return utils::Unexpected(st.error());
  }
  return client;
}

utils::Status Client::authenticate() {
  // at cannot throw here, because Connect calls this only when AUTH is present.
  auto method = ChooseAuth(conn_->extensions().at("AUTH"), conn_->encrypted(), conn_->loopback());
  if (!method) {
    conn_->Close();
    return utils::Unexpected(method.error());
  }
  // Ends the exchange the way RFC 4954 cancels one, then leaves.
  auto abort = [this](const std::string& reason) {
    (void)conn_->Command("*");
    (void)conn_->Command("QUIT");
    conn_->Close();
    return utils::Unexpected("Mail Error on Auth: " + reason);
  };

  const std::string& user = config_.username;
  const std::string& password = config_.password;
  std::string command;
  switch (*method) {
    // PLAIN sends an empty authorisation identity, NUL, the user, NUL and the password as one
    // initial response.
    case AuthMethod::kPlain: command = "AUTH PLAIN " + Base64(std::string(1, '\0') + user + '\0' + password); break;
    // LOGIN sends the user name as an initial response; a server that still prompts for Username
    // gets it again below.
    case AuthMethod::kLogin: command = "AUTH LOGIN " + Base64(user); break;
    case AuthMethod::kCramMD5: command = "AUTH CRAM-MD5"; break;
  }
  auto reply = conn_->Command(command);
  // Each 334 reply is answered and the next reply read. 235 means success and anything else
  // aborts; after eight challenges the exchange is abandoned.
  for (int round = 0; round < 8; ++round) {
    if (!reply) {
      // A broken connection gets no cancel and no QUIT.
      conn_->Close();
      return utils::Unexpected("Mail Error on Auth: " + reply.error().text);
    }
    if (reply->code == 235) return utils::Ok();
    if (reply->code != 334) return abort(reply->ToString());
    auto challenge = DecodeChallenge(reply->text);
    if (!challenge) return abort("the server's challenge is not base64");
    std::string answer;
    // LOGIN prompts are told apart by the words in the decoded challenge.
    if (*method == AuthMethod::kLogin && challenge->find("Username") != std::string::npos) {
      answer = user;
    } else if (*method == AuthMethod::kLogin && challenge->find("Password") != std::string::npos) {
      answer = password;
    } else if (*method == AuthMethod::kCramMD5) {
      answer = CramMD5Answer(user, password, *challenge);
    } else {
      return abort("unexpected server challenge");
    }
    // Every answer is base64-encoded, CRAM-MD5's included.
    reply = conn_->Command(Base64(answer));
  }
  return abort("too many challenges");
}

// Checks the message, renders it once, then runs MAIL, one RCPT per recipient and DATA under the
// send phase, ending through end_with_quit on success.
utils::Status Client::Send(const mail::Message& message) {
  if (message.error()) return utils::Unexpected(*message.error());
  if (message.recipients().empty()) return utils::Unexpected("Mail Error: No recipient specified");

  std::string data = message.Render();
  // Without a sending limit QUIT is skipped and the connection is simply closed.
  const bool quit = config_.send_timeout > 0ms;
  auto end_with_quit = [&] {
    if (quit) {
      // A fresh phase gives QUIT the whole sending limit again, however much MAIL to DATA used;
      // its reply is ignored.
      conn_->StartPhase(config_.send_timeout, "Mail Error: SMTP Send timed out");
      (void)conn_->Command("QUIT");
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
  // SIZE is the rendered length before the final CR LF and the dot stuffing below are added.
  if (ext.contains("SIZE")) mail += " SIZE=" + std::to_string(data.size());
  auto reply = conn_->Command(mail);
  if (!reply) return broken(reply.error());
  if (reply->code != 250) return refused(*reply);

  for (const auto& rcpt : message.recipients()) {
    reply = conn_->Command("RCPT TO:<" + rcpt + ">");
    if (!reply) return broken(reply.error());
    // 251 is accepted as well as 250.
    if (reply->code != 250 && reply->code != 251) return refused(*reply);
  }

  reply = conn_->Command("DATA");
  if (!reply) return broken(reply.error());
  if (reply->code != 354) return refused(*reply);
  // The body must end with CR LF so the terminating dot sits on its own line; this also guarantees
  // that every find below succeeds.
  if (!data.ends_with("\r\n")) data += "\r\n";
  std::string stuffed;
  stuffed.reserve(data.size() + 16);
  // Dot stuffing: a line starting with a dot gets a second dot, so it cannot pass for the end. For
  // example, ".x\r\nok" becomes "..x\r\nok\r\n.\r\n" once the terminator is added.
  for (std::size_t pos = 0; pos < data.size();) {
    std::size_t end = data.find("\r\n", pos) + 2;
    if (data[pos] == '.') stuffed.push_back('.');
    stuffed.append(data, pos, end - pos);
    pos = end;
  }
  stuffed += ".\r\n";
  if (auto st = conn_->Write(stuffed); !st) return broken(st.error());
  // The reply to the whole DATA block decides whether the message was accepted.
  reply = conn_->ReadReply();
  if (!reply) return broken(reply.error());
  if (reply->code != 250) return refused(*reply);

  end_with_quit();
  return utils::Ok();
}

}  // namespace net::smtp
