// The HTML template engine of the alert e-mail and its one template,
// "alertEmail". Templates are parsed once at start-up and only read after,
// so one may be executed from several threads at once.
//
// The language is the small part the e-mail needs: literal text, and actions
// "{{.Field.Field}}", "{{.Field.Method "arg" ...}}" and "{{Func arg ...}}"
// where an argument is a quoted text or a field chain. Every inserted value
// is escaped for HTML text (EscapeHTML); the literal text is written as is.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "codec/value.h"
#include "utils/result.h"

namespace alert {

using TemplateArgs = std::vector<codec::Value>;
using TemplateFunc = std::function<utils::Result<codec::Value>(const TemplateArgs&)>;
using TemplateFuncMap = std::map<std::string, TemplateFunc, std::less<>>;

// What an executing template asks of its data: the value at a field chain
// ({"Alert", "Rule", "Name"}), or the result of calling the method that
// ends the chain with `args` ({"Metric", "Timestamp", "Format"}).
using TemplateData =
    std::function<utils::Result<codec::Value>(const std::vector<std::string>& path, const TemplateArgs& args)>;

class HTMLTemplate {
 public:
  // Fails on an unclosed action, an empty one, a bad token or a function
  // the map does not hold; the error names the template and the line.
  static utils::Result<std::shared_ptr<const HTMLTemplate>> Parse(std::string name, std::string_view text,
                                                                  const TemplateFuncMap& funcs);

  // The output, or the first failure of a data lookup or a function (the
  // partial output is dropped).
  utils::Result<std::string> Execute(const TemplateData& data) const;

  const std::string& Name() const { return name_; }

  struct Arg {
    bool is_path = false;
    std::string text;               // a quoted text
    std::vector<std::string> path;  // a field chain
  };
  struct Node {
    bool is_action = false;
    std::string text;  // literal text
    std::string func;  // empty: a field chain (path) with optional args
    std::vector<std::string> path;
    std::vector<Arg> args;
    int line = 0;
  };

 private:
  HTMLTemplate() = default;
  std::string name_;
  std::vector<Node> nodes_;
  TemplateFuncMap funcs_;
};

// HTML text escaping: NUL becomes U+FFFD, '"' "&#34;", '&' "&amp;",
// '\'' "&#39;", '+' "&#43;", '<' "&lt;", '>' "&gt;".
std::string EscapeHTML(std::string_view text);

// The one time layout the notifiers use, in the notation of a reference
// time: "2006-01-02 15:04:05".
inline constexpr std::string_view kTimeLayout = "2006-01-02 15:04:05";

// A time in kTimeLayout, in the local zone.
std::string FormatTimeLayout(codec::Time t);

// The built-in text of "alertEmail" (1,633 bytes).
extern const std::string_view alertEmailText;

// The function map ("ToLower", "FormatTime") and the parsed "alertEmail";
// built by the two start-up steps below, in this order, and never changed
// after.
extern TemplateFuncMap gTemplateFuncs;
extern std::shared_ptr<const HTMLTemplate> gAlertEmailTemplate;

void InitTemplateFuncs();
// Ends the process with a fatal record when the text does not parse.
void InitEmailTemplate();

}  // namespace alert
