/*
 * Tests the mail message code: address parsing, the error that Message keeps, header encoding and
 * folding, quoted-printable bodies, date formatting and the rendered message. Output is split into
 * CR LF lines and decoded with the separate decoders in mail_decode.h. Each test therefore
 * compares round-tripped text rather than trusting the encoders' own view. Lines does the
 * splitting for the line-length and line-start checks.
 */
#include "platform/net/mail_message.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "mail_decode.h"

namespace {

using net::mail::Message;

// Splits on CR LF only. A last line without CR LF is kept, and a trailing CR LF adds no empty
// line: for "a\r\n", pos ends at 3, which equals the size.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    auto end = text.find("\r\n", pos);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(pos, end - pos));
    pos = end + 2;
  }
  return out;
}

TEST(ParseAddress, AcceptsTheUsualFormsAndRefusesTheRest) {
  struct Case {
    std::string in, name, address, error;
  };
  // Accepted forms are a bare address with surrounding blanks trimmed, a display name before angle
  // brackets, and a quoted name that contains a comma. Each refusal is expected with its own exact
  // error text.
  for (const Case& c : {
           Case{"a@b.com", "", "a@b.com", ""},
           Case{"  a.b+tag@mail.example.org\t", "", "a.b+tag@mail.example.org", ""},
           Case{"dorare<robot@example.com>", "dorare", "robot@example.com", ""},
           Case{"\"Ops, Team\" <ops@example.com>", "Ops, Team", "ops@example.com", ""},
           Case{"", "", "", "mail: no address"},
           Case{"dorare<>", "", "", "mail: no address"},
           Case{"dorare<robot>", "", "", "mail: missing @ in addr-spec"},
           Case{"a@b.com,", "", "", "mail: expected single address"},
           Case{"a@b.com b@c.com", "", "", "mail: expected single address"},
           Case{"a..b@c.com", "", "", "mail: invalid dot-atom in local part"},
           Case{"a@", "", "", "mail: invalid domain in addr-spec"},
       }) {
    auto r = net::mail::ParseAddress(c.in);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.in << ": " << r.error().text;
      EXPECT_EQ(r->name, c.name) << c.in;
      EXPECT_EQ(r->address, c.address) << c.in;
    } else {
      ASSERT_FALSE(r) << c.in;
      EXPECT_EQ(r.error().text, c.error) << c.in;
    }
  }
}

// Only the first address error is kept. The bad From sets it; the later bad To is skipped and adds
// no recipient.
TEST(Message, FirstBadAddressIsKeptAndLaterOnesSkipped) {
  Message m;
  m.SetFrom("dorare<>");
  m.AddTo("x@y.com,");
  ASSERT_NE(m.error(), nullptr);
  EXPECT_EQ(m.error()->text, "Mail Error: mail: no address; Header: [From] Address: [dorare<>]");
  EXPECT_TRUE(m.recipients().empty());

  // ops@ and OPS@ count as the same address, so the second is a duplicate. Its error text carries
  // the "Mail Error:" prefix twice, and the address added after the error is not kept.
  Message dup;
  dup.SetFrom("dorare<robot@example.com>");
  dup.AddTo("ops@example.com");
  dup.AddTo("OPS@example.com");
  dup.AddTo("late@example.com");
  ASSERT_NE(dup.error(), nullptr);
  EXPECT_EQ(dup.error()->text,
            "Mail Error: Mail Error: Address: [OPS@example.com] has already been added; Header: [To] "
            "Address: [OPS@example.com]");
  EXPECT_EQ(dup.recipients(), std::vector<std::string>{"ops@example.com"});
}

TEST(EncodeHeader, EncodedWordsNeverSplitACharacterAndStayWithin76) {
  // 40 three-byte characters, blanks and signs that must be encoded.
  std::string subject = "[告警] critical - ";
  for (int i = 0; i < 12; ++i) subject += "磁盘使用率过高 ";
  // The tail adds =, ? and _, which the Q encoding must escape. It also adds a CR LF followed by a
  // header line, which must not survive as a new header.
  subject += "a=b?c_d\r\nX-Injected: yes\t";
  std::string header = net::mail::EncodeHeader("Subject", subject);
  auto lines = Lines(header);
  ASSERT_GT(lines.size(), 2u);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_LE(lines[i].size(), 76u) << lines[i];
    // Every line holds exactly one encoded word: the first follows "Subject: ", and later ones
    // follow a folding blank.
    EXPECT_TRUE(lines[i].starts_with(i == 0 ? "Subject: =?UTF-8?Q?" : " =?UTF-8?Q?")) << lines[i];
    EXPECT_TRUE(lines[i].ends_with("?=")) << lines[i];
    // Each word decodes to whole characters on its own.
    std::string word = maildecode::EncodedWords(lines[i]);
    for (std::size_t k = 0; k < word.size();) {
      auto c = static_cast<unsigned char>(word[k]);
      // The lead byte gives the UTF-8 sequence length: below 0x80 one byte, 0xF0 and up four, 0xE0
      // and up three, any other high byte two.
      std::size_t len = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
      ASSERT_LE(k + len, word.size()) << "a character straddles two words: " << lines[i];
      k += len;
    }
  }
  std::string expected = subject;
  // Decoded, the header must equal the subject with CR, LF and tab removed, so the encoder drops
  // these characters rather than encoding them.
  std::erase_if(expected, [](char c) { return c == '\r' || c == '\n' || c == '\t'; });
  EXPECT_EQ(maildecode::EncodedWords(header), expected);
}

TEST(EncodeHeader, AsciiIsFoldedAtBlanks) {
  std::string to;
  // Eight angle-bracketed addresses joined by commas make one value far longer than 76 characters.
  for (int i = 0; i < 8; ++i) to += (i ? ", <" : "<") + std::string("recipient") + std::to_string(i) + "@example.com>";
  // The leading blanks and the trailing newline must be trimmed from the value.
  std::string header = net::mail::EncodeHeader("To", "  " + to + "\n");
  for (const auto& line : Lines(header)) EXPECT_LE(line.size(), 76u) << line;
  std::string unfolded = header;
  // Removing each CR LF that precedes a blank unfolds the header. The result must equal the
  // one-line header exactly, so folding only adds breaks before blanks that are already there.
  for (std::size_t p; (p = unfolded.find("\r\n ")) != std::string::npos;) unfolded.erase(p, 2);
  EXPECT_EQ(unfolded, "To: " + to + "\r\n");
}

TEST(EncodeQuotedPrintable, RoundTripsWithShortLinesAndSafeEnds) {
  // The text has a leading newline, a blank at the end of a line, a 301-character run with an =
  // inside it, and a line that starts with a dot.
  std::string text = "\n<p><strong>表达式:</strong> total_cpu_percent&gt;80</p>\ntrailing blank \n" +
                     std::string(200, 'x') + "=" + std::string(100, 'y') + "\n.dot first\n";
  std::string qp = net::mail::EncodeQuotedPrintable(text);
  for (const auto& line : Lines(qp)) {
    EXPECT_LE(line.size(), 76u) << line;
    EXPECT_FALSE(line.ends_with(" ")) << line;
    for (unsigned char c : line) EXPECT_TRUE(c >= 0x20 && c < 0x7F) << line;
  }
  // A blank at the end of a line is written as =20, and non-ASCII bytes are written as upper-case
  // hex.
  EXPECT_NE(qp.find("blank=20\r\n"), std::string::npos);
  EXPECT_NE(qp.find("=E8=A1=A8"), std::string::npos);  // 表, upper-case hex
  // No two bare LF bytes may sit together in the output.
  EXPECT_EQ(qp.find('\n' + std::string(1, '\n')), std::string::npos);
  // The decoder turns CR LF back into LF and removes soft breaks, which must give back the
  // original text.
  EXPECT_EQ(maildecode::QuotedPrintable(qp), text);
}

TEST(FormatDate, LocalZoneWithEnglishNames) {
  const char* old = std::getenv("TZ");
  std::string saved = old ? old : "";
  // The POSIX zone CST-8 is 8 hours east of UTC, and tzset makes the C library reread TZ. 22:04:05
  // UTC on Jan 2 plus 8 hours is 06:04:05 on Tuesday, Jan 3.
  setenv("TZ", "CST-8", 1);
  tzset();
  // 2006-01-02 22:04:05 UTC
  auto when = std::chrono::system_clock::from_time_t(1136239445);
  EXPECT_EQ(net::mail::FormatDate(when), "Tue, 03 Jan 2006 06:04:05 +0800");
  // This zone is 3 h 30 min west of UTC: 22:04:05 minus 3:30 is 18:34:05 on the same Monday. The
  // offset is printed with its minutes.
  setenv("TZ", "<-0330>3:30", 1);
  tzset();
  EXPECT_EQ(net::mail::FormatDate(when), "Mon, 02 Jan 2006 18:34:05 -0330");
  // The earlier TZ, or its absence, is put back and reread, so later tests see the usual zone.
  if (old) setenv("TZ", saved.c_str(), 1);
  else unsetenv("TZ");
  tzset();
}

TEST(Message, RendersTheSevenHeadersAndNoOthers) {
  Message m;
  m.SetFrom("dorare<robot@example.com>");
  m.AddTo("a@example.com");
  m.AddTo("b@example.com");
  m.SetSubject("[告警] warning - CPU");
  m.SetHTMLBody("<p>ok</p>\n");
  auto parsed = maildecode::Message(m.Render());
  std::vector<std::string> names;
  // The std::map yields header names in sorted order, so exactly these seven headers, and no
  // Message-ID, are rendered.
  for (const auto& [k, v] : parsed.headers) names.push_back(k);
  EXPECT_EQ(names, (std::vector<std::string>{"Content-Transfer-Encoding", "Content-Type", "Date", "From",
                                             "MIME-Version", "Subject", "To"}));
  // The From display name goes out as a Q-encoded word. To lists its addresses in angle brackets,
  // and the body's LF becomes CR LF.
  EXPECT_EQ(parsed.headers["From"], "=?utf-8?q?dorare?= <robot@example.com>");
  EXPECT_EQ(parsed.headers["To"], "<a@example.com>, <b@example.com>");
  EXPECT_EQ(parsed.headers["MIME-Version"], "1.0");
  EXPECT_EQ(parsed.headers["Content-Type"], "text/html; charset=UTF-8");
  EXPECT_EQ(parsed.headers["Content-Transfer-Encoding"], "quoted-printable");
  EXPECT_EQ(maildecode::EncodedWords(parsed.headers["Subject"]), "[告警] warning - CPU");
  EXPECT_EQ(parsed.body, "<p>ok</p>\r\n");
}

}  // namespace
