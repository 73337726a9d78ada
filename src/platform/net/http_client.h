// The HTTP client (libcurl): GET and POST over http and https only, also on
// redirects (at most ten); one time limit over the whole exchange; the
// server's certificate verified against the system roots, or the file that
// SSL_CERT_FILE names; proxies from HTTP_PROXY, HTTPS_PROXY and NO_PROXY in
// upper and lower case. Every reply is handed back whatever its status.
//
// curl_global_init must have run before any thread exists: call
// net::GlobalInit() first thing in main (tests: in the test's main).
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "utils/result.h"

namespace net {

void GlobalInit();

struct HttpRequest {
  std::string method = "GET";  // "GET" or "POST"
  std::string url;
  std::vector<std::string> headers;  // "Name: value"
  std::string body;
  // Over the whole exchange, connection, redirects and the reply's body
  // included. Zero or less means no limit of the caller's own; either way
  // net::ExchangeLimit() bounds it.
  std::chrono::milliseconds timeout{0};
  // Replies longer than this are cut (0: no cap).
  std::size_t max_body = 0;
  // Refuse plain http, on the first hop and on every redirect.
  bool https_only = false;
  // When the reply's head has arrived but its body cannot be read to the
  // end (the time limit, a dropped connection), hand back the reply with
  // HttpResponse::body_error set instead of failing the whole request.
  bool keep_reply_on_body_error = false;
};

struct HttpResponse {
  long status = 0;
  std::string body;
  // Why the body is incomplete; empty when it was read whole. Only set when
  // the request asked for keep_reply_on_body_error.
  std::string body_error;
};

// A transport failure (no connection, time limit, TLS, a refused redirect)
// is an error; any reply from the server is a response. Error texts name the
// method and the URL without its user info, query and fragment, since those
// may carry tokens.
utils::Result<HttpResponse> Do(const HttpRequest& request);

// `url` with any user info, query and fragment removed, for logs and error
// texts.
std::string RedactURL(std::string_view url);

}  // namespace net
