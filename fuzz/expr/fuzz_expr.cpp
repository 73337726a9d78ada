// Lexer, checks, tree building and evaluation on arbitrary text: any input
// must end in a value or an error, never a crash, a hang or a sanitizer report.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "alert/expr/expression.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto tokens = alert::expr::ReadTokens(text)) {
    for (const auto& token : *tokens) (void)token.ValueText();
  }
  static const alert::expr::Parameters parameters = {
      {"x", codec::Value(85.5)},
      {"n", codec::Value(int64_t{-3})},
      {"s", codec::Value("abc")},
      {"b", codec::Value(true)},
      {"nothing", codec::Value()},
      {"disk_usage", codec::Value(codec::Array{codec::Value(codec::Members{
                         {"path", codec::Value("/")}, {"usedPercent", codec::Value(42.5)}})})},
  };
  if (auto parsed = alert::expr::Parse(text)) (void)parsed->Evaluate(parameters);
  return 0;
}
