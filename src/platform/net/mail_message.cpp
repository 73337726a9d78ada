/*
 * Builds the text of one HTML mail. AddressReader parses a single address, either a display phrase
 * with an angle-addr or a bare addr-spec. EncodeHeader cleans a value and either folds it as ASCII
 * or writes UTF-8 Q encoded words, while EncodeQuotedPrintable encodes the body. Message records
 * the first parse or duplicate error and ignores later calls once one is set. Render then joins
 * the headers, a blank line and the body, all with CRLF line ends.
 */
#include "platform/net/mail_message.h"

#include <time.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

namespace net::mail {
namespace {

// Line width used by header folding, encoded words and quoted-printable soft breaks.
constexpr std::size_t kMaxLine = 76;

bool IsAtext(unsigned char c) {
  // Bytes from 0x80 up count as atext, so UTF-8 names and addresses pass the reader.
  return std::isalnum(c) || std::strchr("!#$%&'*+-/=?^_`{|}~", c) != nullptr || c >= 0x80;
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

// A small recursive-descent reader over one address text.
class AddressReader {
 public:
  explicit AddressReader(std::string_view s) : s_(s) {}

  utils::Result<Address> Read() {
    SkipSpace();
    if (s_.empty()) return utils::Unexpected("mail: no address");
    Address out;
    if (s_.find('<') != std::string_view::npos) {
      auto name = ReadPhrase();
      if (!name) return utils::Unexpected(name.error());
      out.name = *name;
      SkipSpace();
      if (!Consume('<')) return utils::Unexpected("mail: no angle-addr");
      auto spec = ReadAddrSpec();
      if (!spec) return utils::Unexpected(spec.error());
      if (!Consume('>')) return utils::Unexpected("mail: unclosed angle-addr");
      out.address = *spec;
    } else {
      auto spec = ReadAddrSpec();
      if (!spec) return utils::Unexpected(spec.error());
      out.address = *spec;
    }
    SkipSpace();
    // Text after the address, such as a second one, is an error.
    if (!s_.empty()) return utils::Unexpected("mail: expected single address");
    return out;
  }

 private:
  void SkipSpace() {
    while (!s_.empty() && IsSpace(s_.front())) s_.remove_prefix(1);
  }
  bool Consume(char c) {
    if (s_.empty() || s_.front() != c) return false;
    s_.remove_prefix(1);
    return true;
  }

  // Precondition: the front is '"'. A backslash takes the next character literally, yet CR and LF
  // are refused even when escaped; a backslash at the very end leads to the unclosed error.
  utils::Result<std::string> ReadQuoted() {
    std::string out;
    s_.remove_prefix(1);  // the opening quote
    while (!s_.empty()) {
      char c = s_.front();
      s_.remove_prefix(1);
      if (c == '"') return out;
      if (c == '\\') {
        if (s_.empty()) break;
        c = s_.front();
        s_.remove_prefix(1);
      }
      if (c == '\r' || c == '\n') return utils::Unexpected("mail: bad character in quoted-string");
      out.push_back(c);
    }
    return utils::Unexpected("mail: unclosed quoted-string");
  }

  // Returns "" when the first character is not atext (or a dot when allowed); every caller here
  // passes true.
  std::string ReadAtom(bool dots) {
    std::size_t n = 0;
    while (n < s_.size() && (IsAtext(static_cast<unsigned char>(s_[n])) || (dots && s_[n] == '.'))) ++n;
    std::string out(s_.substr(0, n));
    s_.remove_prefix(n);
    return out;
  }

  // Words (atoms or quoted strings) before the angle-addr.
  utils::Result<std::string> ReadPhrase() {
    std::string out;
    for (;;) {
      SkipSpace();
      if (s_.empty() || s_.front() == '<') return out;
      std::string word;
      if (s_.front() == '"') {
        auto q = ReadQuoted();
        if (!q) return utils::Unexpected(q.error());
        word = *q;
      } else {
        word = ReadAtom(true);
        // Any other character before '<', such as an unquoted ',', ends the phrase with an error.
        if (word.empty()) return utils::Unexpected("mail: invalid string in display name");
      }
      if (!out.empty()) out.push_back(' ');
      out += word;
    }
  }

  utils::Result<std::string> ReadAddrSpec() {
    SkipSpace();
    std::string local;
    if (!s_.empty() && s_.front() == '"') {
      auto q = ReadQuoted();
      if (!q) return utils::Unexpected(q.error());
      local = "\"" + *q + "\"";
    } else {
      local = ReadAtom(true);
      if (local.empty()) return utils::Unexpected("mail: no address");
      // Dot-atom rule: no leading, trailing or doubled dot.
      if (local.front() == '.' || local.back() == '.' || local.find("..") != std::string::npos)
        return utils::Unexpected("mail: invalid dot-atom in local part");
    }
    if (!Consume('@')) return utils::Unexpected("mail: missing @ in addr-spec");
    std::string domain;
    if (!s_.empty() && s_.front() == '[') {
      auto close = s_.find(']');
      if (close == std::string_view::npos) return utils::Unexpected("mail: unclosed domain-literal");
      // A domain literal is copied as written, brackets included, up to the first ']'.
      domain = std::string(s_.substr(0, close + 1));
      s_.remove_prefix(close + 1);
    } else {
      domain = ReadAtom(true);
      if (domain.empty() || domain.front() == '.' || domain.back() == '.' ||
          domain.find("..") != std::string::npos)
        return utils::Unexpected("mail: invalid domain in addr-spec");
    }
    return local + "@" + domain;
  }

  std::string_view s_;
};

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// Writes "=XX" in upper-case hex, the form both Q and quoted-printable encoding use.
void AppendHex(std::string& out, unsigned char c) {
  static const char* digits = "0123456789ABCDEF";
  out.push_back('=');
  out.push_back(digits[c >> 4]);
  out.push_back(digits[c & 15]);
}

// Folds printable ASCII at blanks: a continuation line starts with the blank.
std::string FoldAscii(std::string_view name, std::string_view value) {
  std::string out(name);
  out += ": ";
  std::size_t line = out.size();
  bool first = true;
  std::size_t pos = 0;
  // The loop splits on single spaces and uses <=, so an empty value still yields "Name: \r\n". A
  // word longer than the line is never split; "line > 1" keeps an empty word from starting a
  // second fold right after one.
  while (pos <= value.size()) {
    std::size_t end = std::min(value.find(' ', pos), value.size());
    std::string_view word = value.substr(pos, end - pos);
    if (first) {
      out += word;
      line += word.size();
      first = false;
    } else if (line + 1 + word.size() > kMaxLine && line > 1) {
      out += "\r\n ";
      out += word;
      line = 1 + word.size();
    } else {
      out += ' ';
      out += word;
      line += 1 + word.size();
    }
    pos = end + 1;
  }
  return out + "\r\n";
}

// Encoded words of at most 76 characters a line; a character's bytes never
// straddle two words.
std::string EncodeWords(std::string_view name, std::string_view value) {
  static constexpr std::string_view kOpen = "=?UTF-8?Q?", kClose = "?=";
  std::string out(name);
  out += ": ";
  // Room for encoded text on the first line: with "Subject: " that is 76 - 9 - 10 - 2 = 55
  // characters.
  std::size_t room = kMaxLine - out.size() - kOpen.size() - kClose.size();
  std::string word;
  auto flush = [&](bool more) {
    out += kOpen;
    out += word;
    out += kClose;
    word.clear();
    if (more) {
      out += "\r\n ";
      // Continuation lines start with one blank, so room becomes 76 - 1 - 12 = 63.
      room = kMaxLine - 1 - kOpen.size() - kClose.size();
    }
  };
  std::size_t i = 0;
  while (i < value.size()) {
    auto lead = static_cast<unsigned char>(value[i]);
    // The UTF-8 length is read from the lead byte; a stray continuation byte counts as 1, and a
    // truncated sequence is clamped to the bytes left.
    std::size_t len = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    len = std::min(len, value.size() - i);
    std::string piece;
    for (std::size_t k = 0; k < len; ++k) {
      auto c = static_cast<unsigned char>(value[i + k]);
      // In Q encoding '_' stands for a space, so literal '_', '=' and '?' are hex-encoded.
      if (c == ' ') piece.push_back('_');
      else if (c > 0x20 && c < 0x7F && c != '=' && c != '?' && c != '_') piece.push_back(static_cast<char>(c));
      else AppendHex(piece, c);
    }
    // A whole character moves to a new word; an empty word always takes the first piece, even one
    // larger than room.
    if (!word.empty() && word.size() + piece.size() > room) flush(true);
    word += piece;
    i += len;
  }
  flush(false);
  return out + "\r\n";
}

// Trimmed, without CR, LF and TAB: no inserted text can start a header line.
std::string CleanValue(std::string_view value) {
  // Keeps the inner characters of the trimmed value, minus every CR, LF and TAB.
  std::string clean;
  for (char c : Trim(value))
    if (c != '\r' && c != '\n' && c != '\t') clean.push_back(c);
  return clean;
}

}  // namespace

utils::Result<Address> ParseAddress(std::string_view text) { return AddressReader(text).Read(); }

std::string EncodeHeader(std::string_view name, std::string_view value) {
  std::string clean = CleanValue(value);
  // Any byte outside 0x20–0x7E after cleaning, including all UTF-8 bytes (negative as char),
  // selects encoded words.
  bool ascii = std::all_of(clean.begin(), clean.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
  return ascii ? FoldAscii(name, clean) : EncodeWords(name, clean);
}

std::string EncodeQuotedPrintable(std::string_view text) {
  std::string out;
  std::size_t pos = 0;
  // The text is split at LF and each line is encoded on its own; a space at a line's end becomes
  // =20, so the space is not lost in transport.
  while (pos <= text.size()) {
    std::size_t end = std::min(text.find('\n', pos), text.size());
    std::string_view line = text.substr(pos, end - pos);
    std::size_t width = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
      auto c = static_cast<unsigned char>(line[i]);
      bool last = i + 1 == line.size();
      std::string token;
      if ((c > 0x20 && c < 0x7F && c != '=') || (c == ' ' && !last)) token.push_back(static_cast<char>(c));
      else AppendHex(token, c);
      // A soft break ("=") must still fit on the line, except after the
      // line's last token.
      std::size_t limit = last ? kMaxLine : kMaxLine - 1;
      // Tokens are never split: at width 74, a three-byte "=C3" that is not last exceeds 75 and
      // goes after a soft break.
      if (width + token.size() > limit) {
        out += "=\r\n";
        width = 0;
      }
      out += token;
      width += token.size();
    }
    // The last line gets no CRLF of its own, so output ends as the input does.
    if (end == text.size()) break;
    out += "\r\n";
    pos = end + 1;
  }
  return out;
}

// Local time with tm_gmtoff as the zone, using fixed English names; an offset of -330 minutes
// prints as "-0530".
std::string FormatDate(std::chrono::system_clock::time_point when) {
  static const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  time_t t = std::chrono::system_clock::to_time_t(when);
  struct tm tm;
  localtime_r(&t, &tm);
  long offset = tm.tm_gmtoff / 60;
  char sign = offset < 0 ? '-' : '+';
  if (offset < 0) offset = -offset;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d %c%02ld%02ld", days[tm.tm_wday], tm.tm_mday,
                months[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec, sign, offset / 60,
                offset % 60);
  return buf;
}

void Message::Fail(const std::string& reason, std::string_view header, std::string_view item) {
  error_ = utils::Error("Mail Error: " + reason + "; Header: [" + std::string(header) + "] Address: [" +
                        std::string(item) + "]");
}

void Message::SetFrom(std::string_view text) {
  // Once an error is recorded, every later setter call returns without change and the first error
  // stays.
  if (error_) return;
  auto parsed = ParseAddress(text);
  if (!parsed) return Fail(parsed.error().text, "From", text);
  from_ = *parsed;
}

void Message::AddTo(std::string_view text) {
  if (error_) return;
  auto parsed = ParseAddress(text);
  if (!parsed) return Fail(parsed.error().text, "To", text);
  for (const auto& existing : to_) {
    if (Lower(existing) == Lower(parsed->address))
      return Fail("Mail Error: Address: [" + parsed->address + "] has already been added", "To", text);
  }
  to_.push_back(parsed->address);
}

std::string Message::Render() const {
  std::string from;
  if (!from_.name.empty()) {
    // The display name always travels as one encoded word.
    std::string word = "=?utf-8?q?";
    // Only letters and digits pass unchanged; a space becomes '_' and every other byte becomes
    // "=XX".
    for (unsigned char c : from_.name) {
      if (c == ' ') word.push_back('_');
      else if (std::isalnum(c)) word.push_back(static_cast<char>(c));
      else AppendHex(word, c);
    }
    from = word + "?= ";
  }
  from += "<" + from_.address + ">";
  std::string to;
  // Recipients come out as "<a@x>, <b@y>" in the order they were added.
  for (const auto& r : to_) to += (to.empty() ? "<" : ", <") + r + ">";

  std::string out;
  out += EncodeHeader("MIME-Version", "1.0");
  // A stored date_ wins; otherwise the time of rendering is used.
  out += EncodeHeader("Date", FormatDate(date_.value_or(std::chrono::system_clock::now())));
  // Addresses are folded but never turned into encoded words, which would
  // make them unreadable to the receiving side.
  out += FoldAscii("From", CleanValue(from));
  out += FoldAscii("To", CleanValue(to));
  out += EncodeHeader("Subject", subject_);
  out += EncodeHeader("Content-Type", "text/html; charset=UTF-8");
  out += EncodeHeader("Content-Transfer-Encoding", "quoted-printable");
  // The empty line ends the headers; the body follows it.
  out += "\r\n";
  out += EncodeQuotedPrintable(body_);
  return out;
}

}  // namespace net::mail
