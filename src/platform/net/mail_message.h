// An e-mail message as the SMTP client sends it: RFC 5322 addresses, header
// values folded or written as RFC 2047 encoded words, and one text/html part
// in quoted-printable with CR LF line breaks.
//
// Adding an address that does not parse, or a recipient twice, makes the
// message invalid; the first such failure is kept in error(), later
// additions are skipped, and sending reports it before any command.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "utils/result.h"

namespace net::mail {

struct Address {
  std::string name;     // display name, may be empty
  std::string address;  // addr-spec: local@domain
};

// Parses one address: "Name <local@domain>", "<local@domain>" or
// "local@domain". Anything around it but white space is an error.
utils::Result<Address> ParseAddress(std::string_view text);

// A header line (or several, folded), CR LF at the end. The value is
// trimmed and loses every CR, LF and TAB first; printable ASCII is folded
// at blanks, anything else is written wholly as UTF-8 Q encoded words. No
// line exceeds 76 characters, unless one word alone is longer.
std::string EncodeHeader(std::string_view name, std::string_view value);

// The body in quoted-printable (RFC 2045) with CR LF line breaks.
std::string EncodeQuotedPrintable(std::string_view text);

// "Mon, 02 Jan 2006 15:04:05 -0700" in the local zone, with English day
// and month names whatever the process locale.
std::string FormatDate(std::chrono::system_clock::time_point when);

class Message {
 public:
  void SetFrom(std::string_view text);
  void AddTo(std::string_view text);
  void SetSubject(std::string subject) { subject_ = std::move(subject); }
  void SetHTMLBody(std::string body) { body_ = std::move(body); }
  // The Date header; the time of Render() when never set.
  void SetDate(std::chrono::system_clock::time_point when) { date_ = when; }

  const utils::Error* error() const { return error_ ? &*error_ : nullptr; }
  const std::string& sender() const { return from_.address; }
  const std::vector<std::string>& recipients() const { return to_; }

  // The whole message: header lines, an empty line, the encoded body.
  std::string Render() const;

 private:
  void Fail(const std::string& reason, std::string_view header, std::string_view item);

  Address from_;
  std::vector<std::string> to_;
  std::string subject_;
  std::string body_;
  std::optional<std::chrono::system_clock::time_point> date_;
  std::optional<utils::Error> error_;
};

}  // namespace net::mail
