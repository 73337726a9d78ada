// What the two notifiers make of an alert, without any server: the e-mail
// template and its escaping, the recipient list, the webhook text and body,
// and which webhook URLs cannot even be made into a request.
#include <gtest/gtest.h>

#include <algorithm>

#include "alert/email_notifier.h"
#include "alert/email_template.h"
#include "alert/webhook_notifier.h"
#include "codec/json_writer.h"
#include "notifier_fixtures.h"

namespace {

using namespace notifier_test;

// Suite setup runs once before the suite's tests. Template functions are registered before the
// built-in e-mail template is parsed, because a parse rejects any function name it does not know,
// as the HTMLTemplate test below shows.
class EmailTemplateTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    UseFixedZone();
    alert::InitTemplateFuncs();
    alert::InitEmailTemplate();
  }
};

// The byte length, newline count, both ends, the absence of tabs and two fixed passages pin the
// built-in text. Any edit to the template, even to whitespace, fails here.
TEST_F(EmailTemplateTest, BuiltInTextIsExact) {
  const std::string_view text = alert::alertEmailText;
  EXPECT_EQ(text.size(), 1633u);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 45);
  EXPECT_TRUE(text.starts_with("\n<!DOCTYPE html>\n<html>\n"));
  EXPECT_TRUE(text.ends_with("</body>\n</html>\n"));
  EXPECT_EQ(text.find('\t'), std::string_view::npos);
  EXPECT_NE(text.find("\n        <h2>\u26a0\ufe0f 系统告警通知</h2>\n    </div>\n    \n    <div class=\"content\">"),
            std::string_view::npos);
  EXPECT_NE(text.find("<p>此邮件由系统自动发送\uff0c请勿直接回复\u3002</p>"), std::string_view::npos);
}

// Rather than checking fragments, the test rebuilds the expected body from the template text by
// hand, so it also proves that no other part of the text changed.
TEST_F(EmailTemplateTest, BodyInsertsEscapedValuesIntoTheFixedText) {
  auto alert = MakeAlert(CpuRule());
  auto body = alert::EmailNotifier::buildAlertEmailBody(*alert, MetricWith(2e6));
  ASSERT_TRUE(body) << body.error().text;

  // Everything but the seven places is the template's own text.
  std::string expected(alert::alertEmailText);
  // Replaces only the first occurrence of a placeholder. An ASSERT inside the lambda returns from
  // the lambda only, so a missing placeholder is reported and the test carries on.
  auto put = [&](const std::string& place, const std::string& value) {
    auto at = expected.find(place);
    ASSERT_NE(at, std::string::npos) << place;
    expected.replace(at, place.size(), value);
  };
  // The expected text shows every character the escaper rewrites: angle brackets, ampersand,
  // single and double quotes become references, and '+' becomes &#43;.
  put("{{.Alert.Rule.Name}}", "Temp &lt;x&gt; &amp; &#39;y&#39; &#34;z&#34; &#43;1");
  put("{{.Alert.Rule.MetricName}}", "total_cpu_percent");
  put("{{.Alert.Rule.Expression}}", "total_cpu_percent&gt;80");
  put("{{.Alert.Rule.Threshold}}", "80");
  // 2e6 prints in exponent form as "2e+06", and its '+' is escaped like any other.
  put("{{.Metric.Value}}", "2e&#43;06");
  // The fixed zone set up for the suite makes the metric's timestamp render as this known wall
  // time.
  put("{{.Metric.Timestamp.Format \"2006-01-02 15:04:05\"}}", "2026-03-01 09:30:15");
  // CurrentTime is taken when the body is rendered, so it cannot be predicted. It is read back
  // from after the footer prefix, and the 19 bytes must have the shape YYYY-MM-DD HH:MM:SS, with
  // '-' at index 4 and ':' at index 13.
  auto current = body->rfind("<p>系统监控平台 - ");
  ASSERT_NE(current, std::string::npos);
  std::string now = body->substr(current + std::string("<p>系统监控平台 - ").size(), 19);
  EXPECT_EQ(now.size(), 19u);
  EXPECT_EQ(now[4], '-');
  EXPECT_EQ(now[13], ':');
  put("{{.CurrentTime}}", now);
  EXPECT_EQ(*body, expected);
}

// Whole doubles drop ".0" (80.0 shows as "80"), 1.5e6 goes to exponent form with the '+' escaped,
// a 64-bit unsigned integer keeps all its digits, and 0.0001 stays in decimal form.
TEST_F(EmailTemplateTest, NumberFormsInTheBody) {
  struct Case {
    codec::Value value;
    std::string shown;
  };
  for (const Case& c : {Case{85.5, "85.5"}, Case{80.0, "80"}, Case{1.5e6, "1.5e&#43;06"},
                        Case{uint64_t{17179869184}, "17179869184"}, Case{0.0001, "0.0001"}}) {
    auto body = alert::EmailNotifier::buildAlertEmailBody(*MakeAlert(CpuRule()), MetricWith(c.value));
    ASSERT_TRUE(body) << body.error().text;
    EXPECT_NE(body->find("<strong>当前值:</strong> " + c.shown + "</p>"), std::string::npos) << c.shown;
  }
}

// The error text is the JSON encoder's, so the metric value passes through JSON encoding on its
// way into the body. A NaN therefore fails the whole body, and no mail can be built.
TEST_F(EmailTemplateTest, NonFiniteValueCannotBeMailed) {
  auto body = alert::EmailNotifier::buildAlertEmailBody(*MakeAlert(CpuRule()),
                                                        MetricWith(std::numeric_limits<double>::quiet_NaN()));
  ASSERT_FALSE(body);
  EXPECT_EQ(body.error().text, "json: unsupported value: NaN");
}

TEST(EscapeHTML, EveryReplacedCharacter) {
  // A NUL byte is not dropped: it becomes U+FFFD, the three bytes EF BF BD.
  EXPECT_EQ(alert::EscapeHTML(std::string("a\0b", 3)), "a\xef\xbf\xbd" "b");
  EXPECT_EQ(alert::EscapeHTML("\"&'+<>"), "&#34;&amp;&#39;&#43;&lt;&gt;");
  // Non-ASCII text and punctuation other than the six characters above pass through unchanged.
  EXPECT_EQ(alert::EscapeHTML("告警 $x=1;"), "告警 $x=1;");
}

TEST(HTMLTemplate, ParseErrorsNameTheTemplateAndLine) {
  alert::InitTemplateFuncs();
  struct Case {
    std::string text, error;
  };
  for (const Case& c : {Case{"a\n{{.X", "template: t:2: unclosed action"},
                        Case{"{{ }}", "template: t:1: missing value for command"},
                        Case{"{{Upper .X}}", "template: t:1: function \"Upper\" not defined"},
                        Case{"{{.X \"open}}", "template: t:1: unterminated quoted string"}}) {
    auto t = alert::HTMLTemplate::Parse("t", c.text, alert::gTemplateFuncs);
    ASSERT_FALSE(t) << c.text;
    EXPECT_EQ(t.error().text, c.error);
  }
  auto lower = alert::HTMLTemplate::Parse("t", "{{ToLower .X}}", alert::gTemplateFuncs);
  ASSERT_TRUE(lower);
  // The callback supplies the value for .X; here it ignores its arguments and returns a fixed
  // string. The output shows ToLower lowercasing non-ASCII letters too (Ä to ä, Σ to σ), and the
  // result still comes out HTML-escaped.
  auto out = (*lower)->Execute([](const std::vector<std::string>&, const alert::TemplateArgs&) {
    return utils::Result<codec::Value>(codec::Value("ÄBC Σ <I>"));
  });
  ASSERT_TRUE(out) << out.error().text;
  EXPECT_EQ(*out, "äbc σ &lt;i&gt;");
}

// Addresses are split at commas and at any whitespace, but not at semicolons. A list that yields
// no address, whether it is empty or holds only separators, falls back to the account address
// passed as the second argument.
TEST(EmailRecipients, SplitAtCommasAndWhiteSpaceEmptyMeansTheAccount) {
  struct Case {
    std::vector<std::string> in, out;
  };
  for (const Case& c : {
           Case{{"a@x.com b@y.com"}, {"a@x.com", "b@y.com"}},
           Case{{"a@x.com, b@y.com"}, {"a@x.com", "b@y.com"}},
           Case{{"a@x.com,b@y.com\n\tc@z.com"}, {"a@x.com", "b@y.com", "c@z.com"}},
           Case{{"a@x.com;b@y.com"}, {"a@x.com;b@y.com"}},
           Case{{" , "}, {"me@example.com"}},
           Case{{}, {"me@example.com"}},
       }) {
    // The first entry is streamed only to label a failing case; the check keeps the empty list
    // from being indexed.
    EXPECT_EQ(alert::emailRecipients(c.in, "me@example.com"), c.out) << (c.in.empty() ? "" : c.in[0]);
  }
}

// Webhook text is plain text with no escaping. The quotes, the newline in the name and the '$'
// pass through as they are, the '+' in 1.5e+06 stays literal, and the largest uint64 keeps all its
// digits.
TEST(WebhookText, SevenLinesWithValuesUnchanged) {
  UseFixedZone();
  alert::AlertRule rule = CpuRule();
  rule.Name = "CPU \"高\"\n第二行";
  rule.Expression = "$total_cpu_percent>80";
  struct Case {
    codec::Value value;
    std::string shown;
  };
  for (const Case& c : {Case{85.5, "85.5"}, Case{80.0, "80"}, Case{1.5e6, "1.5e+06"},
                        Case{uint64_t{18446744073709551615u}, "18446744073709551615"}}) {
    EXPECT_EQ(alert::webhookText(rule, MetricWith(c.value)),
              "告警通知\n告警名称: CPU \"高\"\n第二行\n告警级别: critical\n指标: total_cpu_percent\n当前值: " + c.shown +
                  "\n时间: 2026-03-01 09:30:15\n表达式: $total_cpu_percent>80");
  }
}

TEST(WebhookBody, CompactJsonWithOnlyTheNeededEscapes) {
  alert::DingTalkMessage msg{"text", {"告警\n\"a\"\\b\t<&>\x01"}};
  auto body = codec::Marshal(alert::ToValue(msg));
  ASSERT_TRUE(body);
  EXPECT_EQ(*body, "{\"msgtype\":\"text\",\"text\":{\"content\":\"告警\\n\\\"a\\\"\\\\b\\t<&>\\u0001\"}}");
}

// Only strings the URL parser rejects are refused; the scheme and host are not judged, and an
// empty URL passes. Each error quotes the URL cut before its '?', so an access token in the query
// never appears in the message.
TEST(CheckWebhookURL, OnlyUnparseableURLsAreRefusedAndNeverWithTheirQuery) {
  struct Case {
    std::string url;
    std::string error;  // empty: accepted
  };
  for (const Case& c : {
           Case{"", ""},
           Case{"https://oapi.example.com/robot/send?access_token=T0KEN", ""},
           Case{"ftp://example.com/x", ""},
           Case{"example.com/hook", ""},
           Case{"http://[::1]:8080/hook", ""},
           Case{"http://host/hook?access_token=T0KEN\n", "parse \"http://host/hook\": net/url: invalid control character in URL"},
           Case{"://host", "parse \"://host\": missing protocol scheme"},
           Case{"http://host/%zz?access_token=T0KEN", "parse \"http://host/%zz\": invalid URL escape \"%zz\""},
           Case{"http://[::1/hook", "parse \"http://[::1/hook\": missing ']' in host"},
           Case{"http://host:abc/x?access_token=T0KEN", "parse \"http://host:abc/x\": invalid port \":abc\" after host"},
           Case{"http://ho st/x", "parse \"http://ho st/x\": invalid character \" \" in host name"},
           // Without a scheme, no ':' in the first segment; a scheme begins with a letter.
           Case{"127.0.0.1:48080/robot/send?access_token=T0KEN",
                "parse \"127.0.0.1:48080/robot/send\": first path segment in URL cannot contain colon"},
           Case{" 127.0.0.1:48080/robot/send?access_token=T0KEN",
                "parse \" 127.0.0.1:48080/robot/send\": first path segment in URL cannot contain colon"},
           Case{" http://host/x", "parse \" http://host/x\": first path segment in URL cannot contain colon"},
           Case{"1http://host/x", "parse \"1http://host/x\": first path segment in URL cannot contain colon"},
           Case{"+x:y", "parse \"+x:y\": first path segment in URL cannot contain colon"},
           Case{"ho st:80/x", "parse \"ho st:80/x\": first path segment in URL cannot contain colon"},
           Case{"localhost:48080/robot/send", ""},  // scheme "localhost": fails at sending
           Case{"h-t.t+p2://host/x", ""},
           Case{"/robot/send:x", ""},
           Case{"./a:b", ""},
           Case{"robot/send:x", ""},
           Case{"send?at=1:2", ""},
           Case{"send#at:2", ""},
       }) {
    auto st = alert::checkWebhookURL(c.url);
    if (c.error.empty()) {
      EXPECT_TRUE(st) << c.url << ": " << st.error().text;
    } else {
      ASSERT_FALSE(st) << c.url;
      EXPECT_EQ(st.error().text, c.error);
    }
  }
}

}  // namespace
