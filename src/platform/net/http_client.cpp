/*
 * Do drives one libcurl easy handle through its own redirect loop. For each hop it checks the
 * scheme, parses the URL for its host, takes what is left of one steady-clock deadline, and
 * rebuilds the headers. It then resets and configures the handle, performs the transfer, and
 * either hands back the reply or moves to the Location target. The helpers pick each hop's proxy
 * from the environment and cap the body through WriteBody. RedactURL shapes every error text.
 */
#include "platform/net/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "platform/net/exchange_limit.h"

namespace net {
namespace {

constexpr int kMaxRedirects = 10;
constexpr const char* kUserAgent = "Corvanta/1.0";

struct EasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// The first non-empty variable among `names`.
std::string Env(std::initializer_list<const char*> names) {
  for (const char* name : names) {
    const char* v = std::getenv(name);
    if (v && *v) return v;
  }
  return {};
}

struct ParsedURL {
  std::string scheme;
  std::string host;
};

// CURLU_NON_SUPPORT_SCHEME lets libcurl parse any scheme; scheme and host come back lowercased for
// the loopback and proxy checks, and a part libcurl cannot give stays empty.
utils::Result<ParsedURL> ParseURL(const std::string& url) {
  std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
  if (!u) return utils::Unexpected("out of memory");
  CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK) return utils::Unexpected(std::string("invalid URL: ") + curl_url_strerror(rc));
  ParsedURL out;
  char* part = nullptr;
  if (curl_url_get(u.get(), CURLUPART_SCHEME, &part, 0) == CURLUE_OK) {
    out.scheme = Lower(part);
    curl_free(part);
  }
  part = nullptr;
  if (curl_url_get(u.get(), CURLUPART_HOST, &part, 0) == CURLUE_OK) {
    out.host = Lower(part);
    curl_free(part);
  }
  return out;
}

// The scheme as written before "://" (or ":"), for the error on a URL that
// libcurl would not even parse as one of ours.
std::string SchemeOf(std::string_view url) {
  auto colon = url.find(':');
  if (colon == std::string_view::npos) return {};
  std::string_view scheme = url.substr(0, colon);
  for (char c : scheme)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return {};
  return Lower(std::string(scheme));
}

bool IsLoopbackHost(const std::string& host) {
  if (host == "localhost" || host.ends_with(".localhost")) return true;
  if (host == "[::1]" || host == "::1") return true;
  return host.starts_with("127.") &&
         std::all_of(host.begin(), host.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)) || c == '.'; });
}

// The proxy for one hop, as the usual environment variables say; requests
// to the machine itself never go through a proxy.
std::string ProxyFor(const ParsedURL& url) {
  if (IsLoopbackHost(url.host)) return {};
  // Only https looks at the HTTPS variables, upper case first; every other scheme uses the HTTP
  // ones.
  if (url.scheme == "https") return Env({"HTTPS_PROXY", "https_proxy"});
  return Env({"HTTP_PROXY", "http_proxy"});
}

bool IsFollowedRedirect(long status) {
  // Other 3xx codes, such as 300 or 304, are handed back as ordinary replies.
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

struct BodySink {
  std::string* body;
  std::size_t cap;
  bool cut = false;
};

size_t WriteBody(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<BodySink*>(user);
  size_t n = size * count;
  // cap 0 means no cap. With cap 100, 90 bytes held and a 30-byte chunk, only 10 are appended;
  // returning 0 makes libcurl end with CURLE_WRITE_ERROR, which Do accepts when cut is set.
  if (sink->cap && sink->body->size() + n > sink->cap) {
    sink->body->append(data, sink->cap - sink->body->size());
    sink->cut = true;
    return 0;  // stops the transfer: the rest is not wanted
  }
  sink->body->append(data, n);
  return n;
}

}  // namespace

void GlobalInit() {
  static std::once_flag once;
  // call_once makes repeated calls harmless; only the first runs curl_global_init.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_ALL); });
}

std::string RedactURL(std::string_view url) {
  // Each find may return npos; min of the two then still cuts at whichever of '?' or '#' exists,
  // or keeps the whole text.
  std::string_view rest = url.substr(0, std::min(url.find('?'), url.find('#')));
  auto start = rest.find("://");
  if (start == std::string_view::npos) return std::string(rest);
  start += 3;
  auto authority_end = std::min(rest.size(), rest.find('/', start));
  auto at = rest.substr(start, authority_end - start).rfind('@');
  if (at == std::string_view::npos) return std::string(rest);
  return std::string(rest.substr(0, start)) + std::string(rest.substr(start + at + 1));
}

utils::Result<HttpResponse> Do(const HttpRequest& request) {
  std::string method = request.method;
  std::string url = request.url;
  std::string body = request.body;
  // Errors always name the caller's method and URL, not the current hop's.
  auto fail = [&request](const std::string& reason) {
    return utils::Unexpected(request.method + " \"" + RedactURL(request.url) + "\": " + reason);
  };
  if (method != "GET" && method != "POST") return fail("unsupported method");

  std::unique_ptr<CURL, EasyDeleter> curl(curl_easy_init());
  if (!curl) return fail("cannot create a transfer handle");
  CURL* c = curl.get();

  // One deadline for the whole call, so every redirect hop draws on the same budget.
  const auto limit = BoundedLimit(request.timeout);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  const std::string ca_file = Env({"SSL_CERT_FILE"});
  const std::string no_proxy = Env({"NO_PROXY", "no_proxy"});

  char errbuf[CURL_ERROR_SIZE];
  HttpResponse response;
  // The sink writes straight into response.body and is reused on every hop.
  BodySink sink{&response.body, request.max_body};
  bool drop_body_headers = false;

  for (int redirects = 0;; ++redirects) {
    std::string scheme = SchemeOf(url);
    // Allowed only when the scheme is "https", or "http" without https_only; an empty scheme is
    // refused as well.
    if ((scheme != "http" || request.https_only) && scheme != "https") {
      std::string reason = "unsupported protocol scheme \"" + scheme + "\"";
      return fail(redirects ? "redirect refused: " + reason : reason);
    }
    auto parsed = ParseURL(url);
    if (!parsed) return fail(parsed.error().text);

    auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (remaining <= std::chrono::milliseconds::zero())
      return fail("time limit of " + std::to_string(limit.count()) + " ms exceeded");

    curl_slist* raw_headers = nullptr;
    for (const auto& h : request.headers) {
      // After a POST has turned into a GET, Content-* headers are dropped, matched without regard
      // to case.
      if (drop_body_headers && Lower(h).starts_with("content-")) continue;
      raw_headers = curl_slist_append(raw_headers, h.c_str());
    }
    // libcurl would otherwise wait for "100 Continue" on larger bodies.
    raw_headers = curl_slist_append(raw_headers, "Expect:");
    std::unique_ptr<curl_slist, SlistDeleter> headers(raw_headers);

    // The body of a previous redirect hop is discarded before the next transfer.
    response.body.clear();
    sink.cut = false;
    errbuf[0] = '\0';
    // curl_easy_reset clears every option of the last hop, so all of them must be set again below.
    curl_easy_reset(c);
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // Redirects are followed here, one hop at a time, so that each hop gets
    // its own proxy and the scheme and count checks.
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    // 0 would mean no timeout to libcurl, so the value is kept at 1 ms or more.
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<long long>(1, remaining.count())));
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    // 2 requires the certificate to match the host name, not just to chain to a trusted root.
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!ca_file.empty()) {
      curl_easy_setopt(c, CURLOPT_CAINFO, ca_file.c_str());
      curl_easy_setopt(c, CURLOPT_PROXY_CAINFO, ca_file.c_str());
    }
    const std::string proxy = ProxyFor(*parsed);
    curl_easy_setopt(c, CURLOPT_PROXY, proxy.c_str());  // "" also stops libcurl's own env lookup
    curl_easy_setopt(c, CURLOPT_NOPROXY, no_proxy.c_str());
    curl_easy_setopt(c, CURLOPT_USERAGENT, kUserAgent);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, WriteBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
    if (method == "POST") {
      curl_easy_setopt(c, CURLOPT_POST, 1L);
      // An explicit size sends the body whole, even with NUL bytes; the string outlives
      // curl_easy_perform.
      curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
      curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.c_str());
    } else {
      curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    }

    CURLcode rc = curl_easy_perform(c);
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    response.status = status;

    // A transfer stopped by the body cap counts as success.
    if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && sink.cut)) {
      std::string reason = rc == CURLE_OPERATION_TIMEDOUT
                               ? "time limit of " + std::to_string(limit.count()) + " ms exceeded"
                               : (errbuf[0] ? std::string(errbuf) : curl_easy_strerror(rc));
      // The reply is kept only when a head arrived (status not 0), the caller asked for it, and
      // the status is not one that would be followed.
      if (status != 0 && request.keep_reply_on_body_error && !IsFollowedRedirect(status)) {
        response.body_error = reason;
        return response;
      }
      return fail(reason);
    }

    // Any non-redirect status, 4xx and 5xx included, is a response.
    if (!IsFollowedRedirect(status)) return response;
    char* location = nullptr;
    curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &location);
    if (!location) return response;  // a redirect without a target is an answer like any other
    // redirects counts hops already followed; with 10 behind, the eleventh is refused.
    if (redirects + 1 > kMaxRedirects)
      return fail("stopped after " + std::to_string(kMaxRedirects) + " redirects");
    // location belongs to the handle and is copied here, before the next reset.
    url = location;
    // As browsers do: 301, 302 and 303 turn a POST into a GET without body;
    // 307 and 308 repeat the request as it was.
    if (method == "POST" && status != 307 && status != 308) {
      method = "GET";
      body.clear();
      drop_body_headers = true;
    }
  }
}

}  // namespace net
