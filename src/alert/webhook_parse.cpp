#include "alert/webhook_parse.h"

#include <cctype>
#include <cstring>

#include "codec/json_reader.h"
#include "platform/net/http_client.h"
#include "utils/format.h"

namespace alert {
namespace {

bool isHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

bool isHostChar(unsigned char c) {
  // Characters of 0x80 and above pass, so UTF-8 host names are accepted here.
  return std::isalnum(c) || c >= 0x80 || std::strchr("-._~!$&'()*+,;=:[]%", c) != nullptr;
}

bool isSchemeChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
}

}  // namespace

utils::Status checkWebhookURL(std::string_view url) {
  auto fail = [url](const std::string& reason) {
    return utils::Unexpected("parse \"" + net::RedactURL(url) + "\": " + reason);
  };
  // Control characters are checked before anything else, so they are reported even in an
  // empty-looking or schemeless URL.
  for (char c : url)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return fail("net/url: invalid control character in URL");
  if (url.empty()) return utils::Ok();
  if (url.front() == ':') return fail("missing protocol scheme");
  for (std::size_t i = 0; i < url.size(); ++i) {
    if (url[i] != '%') continue;
    // A '%' must be followed by two hex digits: "%4" at the end or "%zz" fails, and the error
    // shows up to three characters from the '%'.
    if (i + 2 >= url.size() || !isHex(url[i + 1]) || !isHex(url[i + 2]))
      return fail("invalid URL escape \"" + std::string(url.substr(i, 3)) + "\"");
  }

  // A scheme is a letter, then letters, digits, '+', '-' and '.' up to the
  // first ':' (RFC 3986 3.1).
  const std::size_t colon = url.find(':');
  // A colon at position 0 was refused above, so a found colon here has at least one character
  // before it.
  const bool has_scheme = colon != std::string_view::npos && std::isalpha(static_cast<unsigned char>(url.front())) &&
                          std::all_of(url.begin(), url.begin() + colon, isSchemeChar);
  if (!has_scheme) {
    // Without a scheme, a ':' in the first segment would read as one
    // ("127.0.0.1:8080/send" is no host and port), so RFC 3986 (3.3, 4.2)
    // forbids it.
    if (url.substr(0, url.find_first_of("/?#")).find(':') != std::string_view::npos)
      return fail("first path segment in URL cannot contain colon");
    return utils::Ok();
  }
  std::string_view rest = url.substr(colon + 1);
  // A scheme without "//" has no authority to check, so a form like "mailto:x" passes.
  if (!rest.starts_with("//")) return utils::Ok();
  rest.remove_prefix(2);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  // Userinfo is cut at the last '@', so a '@' inside a password does not end up in the host.
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);

  std::string_view host = authority, port;
  if (authority.starts_with("[")) {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return fail("missing ']' in host");
    host = authority.substr(0, close + 1);
    std::string_view after = authority.substr(close + 1);
    // For "[::1]x" the text after ']' is "x", which is no port.
    if (!after.empty() && after.front() != ':') return fail("invalid port \"" + std::string(after) + "\" after host");
    port = after;
  } else if (auto c = authority.rfind(':'); c != std::string_view::npos) {
    host = authority.substr(0, c);
    port = authority.substr(c);
  }
  for (char c : port.substr(port.empty() ? 0 : 1))
    if (!std::isdigit(static_cast<unsigned char>(c))) return fail("invalid port \"" + std::string(port) + "\" after host");
  for (char c : host)
    if (!isHostChar(static_cast<unsigned char>(c)))
      return fail("invalid character \"" + std::string(1, c) + "\" in host name");
  return utils::Ok();
}

WebhookVerdict judgeWebhookReply(long status, std::string_view body, std::string_view body_error) {
  WebhookVerdict verdict;
  if (status < 200 || status > 299) {
    verdict.returned = utils::Error("notification endpoint returned status " + std::to_string(status));
    return verdict;
  }
  if (!body_error.empty()) {
    verdict.warning = "failed to read response body";
    verdict.why = utils::Error(std::string(body_error));
    return verdict;
  }
  auto parsed = codec::Parse(body);
  if (!parsed || !(parsed->is_object() || parsed->is_null())) {
    verdict.warning = "failed to parse dingtalk response";
    verdict.why = parsed ? utils::Error("the reply is a JSON " + std::string(parsed->type_name()) + ", not an object")
                         : parsed.error();
    return verdict;
  }
  // A JSON null body is treated as an object without keys: success.
  if (!parsed->is_object()) return verdict;  // null: an object without keys
  auto errcode = parsed->find("errcode");
  // A missing, non-numeric or zero "errcode" means the robot accepted the message.
  if (errcode == parsed->end() || !errcode->is_number() || errcode->get<double>() == 0) return verdict;
  auto errmsg = parsed->find("errmsg");
  codec::Value msg = errmsg == parsed->end() ? codec::Value() : codec::ToValue(*errmsg);
  verdict.returned = utils::Error("dingtalk api error: " + utils::FormatV(msg));
  return verdict;
}

}  // namespace alert
