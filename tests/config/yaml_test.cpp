/*
 * Tests the settings YAML codec. ResolvePlainScalar turns plain texts into typed values,
 * EncodeSettingsYaml writes a value tree, and ParseSettingsYaml reads it back; NaturalKeyLess and
 * LowerKey set key order and case. Most encoding tests round-trip: each text is written both as a
 * value and as a key, parsed, and compared with the original. Parse tests cover lower-cased keys,
 * empty documents, errors that start with "While parsing config: ", alias cycles, bounds on value
 * count and nesting depth, and ill-formed UTF-8. The last test hands the written file to Python's
 * yaml.safe_load, so a second YAML 1.1 reader must agree with the codec.
 */
#include "config/yaml.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "codec/json_writer.h"
#include "support/file_util.h"
#include "support/temp_dir.h"

namespace config {
namespace {

using Kind = codec::Value::Kind;

// A failed marshal shows as its error text in angle brackets, so a bad value fails a comparison
// with a readable message instead of stopping the test.
std::string Json(const codec::Value& v) {
  auto out = codec::Marshal(v);
  return out ? *out : "<" + out.error().text + ">";
}

codec::Value OneKey(const std::string& key, codec::Value v) { return codec::Value(codec::Members{{key, v}}); }

TEST(ResolvePlainScalar, ResolvesEachKindOfScalar) {
  struct Case {
    std::string text;
    Kind kind;
    std::string json;  // compact JSON of the value (texts and special floats skip this)
  };
  // The edge cases work as follows. A leading 0 is octal only when every digit is 0-7, so 08 falls
  // back to a float. Integers past the int64 maximum become unsigned, and those past the uint64
  // maximum become doubles. A float out of double range, like 1e400, stays a text. Underscores
  // count only between digits, and yes and on stay texts.
  const std::vector<Case> cases = {
      {"", Kind::kNull, "null"},
      {"~", Kind::kNull, "null"},
      {"Null", Kind::kNull, "null"},
      {"NULL", Kind::kNull, "null"},
      {"true", Kind::kBool, "true"},
      {"True", Kind::kBool, "true"},
      {"FALSE", Kind::kBool, "false"},
      {"yes", Kind::kString, ""},
      {"on", Kind::kString, ""},
      {"5", Kind::kInt, "5"},
      {"-3", Kind::kInt, "-3"},
      {"+7", Kind::kInt, "7"},
      {"0x1F", Kind::kInt, "31"},
      {"-0x10", Kind::kInt, "-16"},
      {"0o17", Kind::kInt, "15"},
      {"017", Kind::kInt, "15"},
      {"0b101", Kind::kInt, "5"},
      {"1_000", Kind::kInt, "1000"},
      {"08", Kind::kDouble, "8"},  // not octal, but a float
      {"-9223372036854775808", Kind::kInt, "-9223372036854775808"},
      {"9223372036854775808", Kind::kUint, "9223372036854775808"},
      {"18446744073709551616", Kind::kDouble, ""},
      {"2.9", Kind::kDouble, "2.9"},
      {".5", Kind::kDouble, "0.5"},
      {"1.", Kind::kDouble, "1"},
      {"1e3", Kind::kDouble, "1000"},
      {"-2.5E-1", Kind::kDouble, "-0.25"},
      {"1e400", Kind::kString, ""},  // out of range stays a text
      {"1:30", Kind::kString, ""},
      {"0x", Kind::kString, ""},
      {"1_", Kind::kString, ""},
      {"1__0", Kind::kString, ""},
      {"hello", Kind::kString, ""},
      {"12ab", Kind::kString, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    codec::Value v = ResolvePlainScalar(c.text);
    ASSERT_EQ(v.kind(), c.kind);
    // Text cases check that the string is unchanged; an empty json column skips the value check
    // for special floats.
    if (c.kind == Kind::kString) {
      EXPECT_EQ(v.AsString(), c.text);
    } else if (!c.json.empty()) {
      EXPECT_EQ(Json(v), c.json);
    }
  }
  // 18446744073709551616 is 2^64, one past the uint64 maximum, so it resolves to a double of
  // exactly that value.
  EXPECT_EQ(ResolvePlainScalar("18446744073709551616").AsDouble(), 18446744073709551616.0);
  EXPECT_TRUE(std::isinf(ResolvePlainScalar("-.inf").AsDouble()));
  EXPECT_LT(ResolvePlainScalar("-.Inf").AsDouble(), 0);
  EXPECT_TRUE(std::isnan(ResolvePlainScalar(".NaN").AsDouble()));
}

// Each text, written as a value and as a key, and read back unchanged.
TEST(EncodeSettingsYaml, QuotesTextsOnlyWhenThePlainFormWouldChangeThem) {
  struct Case {
    std::string text;
    std::string written;
  };
  // The written column is the exact text after "k: ". Texts that would read as another type get
  // double quotes: numbers, booleans, null, yes/no/on/off, single y or n letters, colon-separated
  // numbers, time stamps, = and <<. Texts that would read as YAML syntax get single quotes:
  // leading indicators, edge spaces, ": " or " #" inside, a trailing colon. Control and
  // non-printable characters force double quotes with escapes.
  const std::vector<Case> cases = {
      {"hello", "hello"},
      {"hello world", "hello world"},
      {"", "\"\""},
      {"5", "\"5\""},
      {"-3", "\"-3\""},
      {"0x1F", "\"0x1F\""},
      {"1_000", "\"1_000\""},
      {"2.9", "\"2.9\""},
      {"1e3", "\"1e3\""},
      {".inf", "\".inf\""},
      {"true", "\"true\""},
      {"True", "\"True\""},
      {"FALSE", "\"FALSE\""},
      {"null", "\"null\""},
      {"~", "\"~\""},
      {"1:30", "\"1:30\""},
      {"y", "\"y\""},
      {"N", "\"N\""},
      {"yes", "\"yes\""},
      {"No", "\"No\""},
      {"ON", "\"ON\""},
      {"off", "\"off\""},
      // YAML 1.1 numbers, time stamps and the merge and value keys.
      {"685_230.15", "\"685_230.15\""},
      {"1_000.5", "\"1_000.5\""},
      {"1__0", "\"1__0\""},
      {"1_", "\"1_\""},
      {"0b1_0", "\"0b1_0\""},
      {"0x_F", "\"0x_F\""},
      {"190:20:30", "\"190:20:30\""},
      {"1.2.3", "\"1.2.3\""},
      {"2001-12-14", "\"2001-12-14\""},
      {"2001-12-14t21:59:43.10-05:00", "\"2001-12-14t21:59:43.10-05:00\""},
      {"2001-12-14 21:59:43.10 -5", "\"2001-12-14 21:59:43.10 -5\""},
      {"2002-1-2 3:04:05Z", "\"2002-1-2 3:04:05Z\""},
      {"=", "\"=\""},
      {"<<", "\"<<\""},
      {"2001-12-14x", "2001-12-14x"},
      {"1_a", "1_a"},
      {"==", "=="},
      {"<<<", "<<<"},
      {"\u00A0nbsp", "\u00A0nbsp"},
      {" lead", "' lead'"},
      {"trail ", "'trail '"},
      {"#tag", "'#tag'"},
      {"@home", "'@home'"},
      {"`cmd`", "'`cmd`'"},
      {"[x]", "'[x]'"},
      {"{x}", "'{x}'"},
      {"*ref", "'*ref'"},
      {"&anchor", "'&anchor'"},
      {"!bang", "'!bang'"},
      {"|pipe", "'|pipe'"},
      {">gt", "'>gt'"},
      {"%pct", "'%pct'"},
      {",comma", "',comma'"},
      {"'single'", "'''single'''"},
      {"\"double\"", "'\"double\"'"},
      {"- item", "'- item'"},
      {"-", "'-'"},
      {"?", "'?'"},
      {": x", "': x'"},
      {"-x", "-x"},
      {"a: b", "'a: b'"},
      {"a #b", "'a #b'"},
      {"a#b", "a#b"},
      {"a:b", "a:b"},
      {"ends:", "'ends:'"},
      {"it's", "it's"},
      {"---", "'---'"},
      {"中文 文本", "中文 文本"},
      {"http://example.com/hook?a=1&b=2", "http://example.com/hook?a=1&b=2"},
      {"tab\there", "\"tab\\there\""},
      {"bell\x07", "\"bell\\a\""},
      {std::string("nul\0x", 5), "\"nul\\0x\""},
      {"nel\u0085", "\"nel\\N\""},
      {"not\uFFFEchar", "\"not\\uFFFEchar\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto yaml = EncodeSettingsYaml(OneKey("k", codec::Value(c.text)));
    ASSERT_TRUE(yaml) << yaml.error().text;
    EXPECT_EQ(*yaml, "k: " + c.written + "\n");
    auto back = ParseSettingsYaml(*yaml);
    ASSERT_TRUE(back) << back.error().text;
    ASSERT_NE(back->Find("k"), nullptr);
    ASSERT_EQ(back->Find("k")->kind(), Kind::kString);
    EXPECT_EQ(back->Find("k")->AsString(), c.text);

    // The same rules for keys (lower-case ones, as the store holds them).
    if (c.text.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ") != std::string::npos) continue;
    auto as_key = EncodeSettingsYaml(OneKey(c.text, codec::Value(1)));
    ASSERT_TRUE(as_key);
    EXPECT_EQ(*as_key, c.written + ": 1\n");
    auto key_back = ParseSettingsYaml(*as_key);
    ASSERT_TRUE(key_back) << key_back.error().text;
    EXPECT_NE(key_back->Find(c.text), nullptr);
  }
}

TEST(EncodeSettingsYaml, MultiLineTextsBecomeLiteralBlocksOrEscapedWhenTheyCannot) {
  struct Case {
    std::string text;
    std::string written;
  };
  // A literal block uses |- when the text has no final newline, | for exactly one, and |+ for
  // more, indented four spaces. A text starting with a space or newline, or holding a carriage
  // return, is written double-quoted instead.
  const std::vector<Case> cases = {
      {"line1\nline2", "k: |-\n    line1\n    line2\n"},
      {"line1\n\nline3\n", "k: |\n    line1\n\n    line3\n"},
      {"kept\n\n", "k: |+\n    kept\n\n"},
      {"a\n  indented\nz", "k: |-\n    a\n      indented\n    z\n"},
      {" leading\nx", "k: \" leading\\nx\"\n"},
      {"\nfirst empty", "k: \"\\nfirst empty\"\n"},
      {"crlf\r\nline", "k: \"crlf\\r\\nline\"\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The following key checks that the block ends where it should and that next still reads 1.
    codec::Value doc(codec::Members{{"k", codec::Value(c.text)}, {"next", codec::Value(1)}});
    auto yaml = EncodeSettingsYaml(doc);
    ASSERT_TRUE(yaml);
    EXPECT_EQ(*yaml, c.written + "next: 1\n");
    auto back = ParseSettingsYaml(*yaml);
    ASSERT_TRUE(back) << back.error().text;
    EXPECT_EQ(back->Find("k")->AsString(), c.text);
    EXPECT_EQ(Json(*back->Find("next")), "1");
  }
}

TEST(EncodeSettingsYaml, NestsWithFourSpacesAndWritesEmptyCollectionsInline) {
  codec::Value doc(codec::Members{
      {"b", codec::Value(codec::Members{{"w", codec::Value(1)}, {"x", codec::Value(codec::Array{})}})},
      {"a", codec::Value(codec::Array{
                codec::Value(1),
                codec::Value(codec::Members{{"k", codec::Value("v")}, {"j", codec::Value(codec::Members{})}}),
                codec::Value(codec::Array{codec::Value(2), codec::Value("two\nlines")}),
            })},
      {"c", codec::Value(true)},
      {"d", codec::Value(2.5)},
      {"e", codec::Value(3.0)},
  });
  auto yaml = EncodeSettingsYaml(doc);
  ASSERT_TRUE(yaml);
  // Keys are sorted and nesting indents four spaces. A mapping in a list item starts after "- ",
  // with its other members two columns past the dash. Empty collections are written inline, and
  // 3.0 keeps its ".0" so it reads back as a double.
  EXPECT_EQ(*yaml,
            "a:\n"
            "    - 1\n"
            "    - j: {}\n"
            "      k: v\n"
            "    - - 2\n"
            "      - |-\n"
            "          two\n"
            "          lines\n"
            "b:\n"
            "    w: 1\n"
            "    x: []\n"
            "c: true\n"
            "d: 2.5\n"
            "e: 3.0\n");
  auto back = ParseSettingsYaml(*yaml);
  ASSERT_TRUE(back) << back.error().text;
  EXPECT_EQ(Json(*back), R"({"a":[1,{"j":{},"k":"v"},[2,"two\nlines"]],"b":{"w":1,"x":[]},"c":true,"d":2.5,"e":3})");
  EXPECT_EQ(back->Find("e")->kind(), Kind::kDouble);

  // An empty root mapping is written as {} on one line rather than as an empty file.
  EXPECT_EQ(*EncodeSettingsYaml(codec::Value(codec::Members{})), "{}\n");
}

TEST(NaturalKeyLess, OrdersLettersDigitRunsAndPrefixes) {
  // The expected order shows digit runs compared by value (a2 before a10, a10 after a2) and a
  // prefix placed before its extensions (a before a_b and a1).
  const std::vector<std::string> expected = {"1a", "1_", "B", "a", "a_b", "a1", "a1b",
                                             "a1_", "a01", "a2", "a10", "ab", "b"};
  // Sorting starts from the reversed order, so the comparator must really move every element.
  std::vector<std::string> keys(expected.rbegin(), expected.rend());
  std::sort(keys.begin(), keys.end(), [](const auto& x, const auto& y) { return NaturalKeyLess(x, y); });
  EXPECT_EQ(keys, expected);

  const std::vector<std::string> notify = {"email_password", "email_port", "email_server", "email_to",
                                           "email_username", "local_timeout", "webhook_timeout", "webhook_url"};
  // The notify keys, already in the expected order, must stay as they are; email_password before
  // email_port shows letters after a shared prefix compare one by one.
  keys.assign(notify.rbegin(), notify.rend());
  std::sort(keys.begin(), keys.end(), [](const auto& x, const auto& y) { return NaturalKeyLess(x, y); });
  EXPECT_EQ(keys, notify);
}

TEST(ParseSettingsYaml, LowerCasesKeysAtEveryDepthAndKeepsQuotedScalarsAsTexts) {
  auto v = ParseSettingsYaml(
      "Frequency: \"5\"\n"
      "Nested:\n"
      "  Inner_Key: 'x'\n"
      "  LIST: [{DeepKey: 1}]\n"
      "Ünïcode: yes\n");
  ASSERT_TRUE(v) << v.error().text;
  // Quoted scalars stay texts ("5"), plain yes stays a text, and keys are lower-cased in nested
  // maps, in maps inside lists, and beyond ASCII (Ü to ü).
  EXPECT_EQ(Json(*v), R"({"frequency":"5","nested":{"inner_key":"x","list":[{"deepkey":1}]},"ünïcode":"yes"})");
}

TEST(ParseSettingsYaml, EmptyDocumentsAreEmptyMaps) {
  // An empty stream, a lone newline, a comment, a null document and a bare document marker all
  // read as an empty map rather than an error.
  for (const char* text : {"", "\n", "# only a comment\n", "~\n", "null", "---\n"}) {
    SCOPED_TRACE(text);
    auto v = ParseSettingsYaml(text);
    ASSERT_TRUE(v) << v.error().text;
    EXPECT_EQ(Json(*v), "{}");
  }
}

TEST(ParseSettingsYaml, RejectsBrokenTextsAndNonMappingsWithAClearError) {
  const std::vector<std::string> bad = {
      "- a\n- b\n",                 // a list
      "just a value\n",             // a single value
      "42\n",                       // a single number
      "a: [1, 2\n",                 // unclosed flow list
      "a: b: c\n",                  // mapping where a value belongs
      "a: 1\na: 2\n",               // a key twice
      "? [x]\n: 1\n",               // a key that is not a single value
      "a:\n  - b\n c: d\n",         // broken indentation
      "\"unterminated\n",
      "frequency: \"2\nenable_log: true\n",  // a quote that never ends
      "a: 'x\n",
      "a: \"\\q\"\n",                 // no such escape
      "a: \"\\ud800\"\n",              // a lone surrogate
      "a:\n\t- b\n",                 // a tab as indentation
      "a: b\x01\n",                 // a control character
      "a: *nowhere\n",              // an alias without its anchor
      "a: 1\n---\n[\n",             // a broken later document
  };
  for (const auto& text : bad) {
    SCOPED_TRACE(text);
    auto v = ParseSettingsYaml(text);
    ASSERT_FALSE(v);
    EXPECT_TRUE(v.error().text.starts_with("While parsing config: ")) << v.error().text;
    // The message must say more than the bare prefix.
    EXPECT_GT(v.error().text.size(), std::string("While parsing config: ").size());
  }
  // The error for a top-level list names the list.
  EXPECT_NE(ParseSettingsYaml("- a\n").error().text.find("list"), std::string::npos);
}

TEST(ParseSettingsYaml, RefusesAliasesThatExpandBeyondReason) {
  // Nine anchored lists, each holding ten aliases to the one before. a1 stands for 100 values and
  // a8 for 10^9, so expansion must be refused.
  std::string text = "a0: &a0 [x, x, x, x, x, x, x, x, x, x]\n";
  for (int i = 1; i < 9; ++i) {
    std::string prev = "*a" + std::to_string(i - 1);
    text += "a" + std::to_string(i) + ": &a" + std::to_string(i) + " [";
    for (int j = 0; j < 10; ++j) text += (j ? ", " : "") + prev;
    text += "]\n";
  }
  auto v = ParseSettingsYaml(text);
  ASSERT_FALSE(v);
  EXPECT_TRUE(v.error().text.starts_with("While parsing config: "));

  // A small alias is read as a copy of its anchored map.
  auto small = ParseSettingsYaml("base: &b {k: 1}\ncopy: *b\n");
  ASSERT_TRUE(small) << small.error().text;
  EXPECT_EQ(Json(*small), R"({"base":{"k":1},"copy":{"k":1}})");
}

// Texts built from the characters that matter to the quoting rules must all
// come back unchanged, as values and as keys.
TEST(EncodeSettingsYaml, EveryTextReadsBackUnchanged) {
  // The alphabet holds quoting indicators, digits, line breaks, tabs and the letters of words like
  // true, yes, no, null and on. The fixed seed makes the 5000 texts the same on every run.
  const std::string alphabet = " -?:#'\"!&*|>%@`[]{},.~019eEx+_\n\tayYnNoOtTrul";
  uint32_t seed = 12345;
  auto next = [&seed] {
    // A linear congruential step; bits 16 to 30 of the state give each draw.
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) & 0x7FFF;
  };
  int failures = 0;
  // Stops after ten failures so a broken rule does not flood the output.
  for (int n = 0; n < 5000 && failures < 10; ++n) {
    std::string text;
    const size_t len = 1 + next() % 6;
    for (size_t i = 0; i < len; ++i) text += alphabet[next() % alphabet.size()];
    for (bool as_key : {false, true}) {
      // As a key, the text is lowered first, since parsing lowers keys. As a value, key z follows
      // it, so a value that swallowed the next line would be caught.
      codec::Value doc = as_key ? codec::Value(codec::Members{{LowerKey(text), codec::Value(1)}})
                                : codec::Value(codec::Members{{"k", codec::Value(text)}, {"z", codec::Value(2)}});
      auto yaml = EncodeSettingsYaml(doc);
      ASSERT_TRUE(yaml);
      auto back = ParseSettingsYaml(*yaml);
      if (!back || Json(*back) != Json(doc)) {
        ++failures;
        ADD_FAILURE() << "text " << Json(codec::Value(text)) << " as " << (as_key ? "key" : "value")
                      << " written as\n" << *yaml << "read back: " << (back ? Json(*back) : back.error().text);
      }
    }
  }
}

TEST(ParseSettingsYaml, RefusesAnAliasInsideItsOwnAnchorNamingTheCycle) {
  for (const char* text : {
           "enable_log: true\nfrequency: 1\nloop: &x [*x]\n",
           "loop: &x\n  self: *x\n",
           "a: &x {b: [1, {c: *x}]}\n",
           "- &x [*x]\n",
       }) {
    SCOPED_TRACE(text);
    auto v = ParseSettingsYaml(text);
    ASSERT_FALSE(v);
    EXPECT_TRUE(v.error().text.starts_with("While parsing config: ")) << v.error().text;
    EXPECT_NE(v.error().text.find("*x"), std::string::npos) << v.error().text;
    EXPECT_NE(v.error().text.find("cycle"), std::string::npos) << v.error().text;
  }
  // An alias names the latest anchor before it: here the inner one, which
  // has ended, and no cycle.
  auto fine = ParseSettingsYaml("a: &x [&x 1, *x]\nc: *x\n");
  ASSERT_TRUE(fine) << fine.error().text;
  EXPECT_EQ(Json(*fine), R"({"a":[1,1],"c":1})");
}

// The bounds hold however the values come about: written out, through
// aliases, or nested (every settings value is walked recursively).
TEST(ParseSettingsYaml, BoundsValuesAndNesting) {
  auto list_of = [](int n) {
    std::string text = "k:\n";
    for (int i = 0; i < n; ++i) text += "- 1\n";
    return text;
  };
  // The mapping and the list count too: 2 + 99,998 values.
  EXPECT_TRUE(ParseSettingsYaml(list_of(99'998)));
  // One more item gives 2 + 99,999 = 100,001 values, one over the bound.
  auto over = ParseSettingsYaml(list_of(99'999));
  ASSERT_FALSE(over);
  EXPECT_NE(over.error().text.find("more than 100000 values"), std::string::npos) << over.error().text;

  // Each alias counts all it stands for: 2^20 values from 20 short lines.
  std::string doubling = "a0: &a0 [1, 1]\n";
  for (int i = 1; i < 20; ++i)
    doubling += "a" + std::to_string(i) + ": &a" + std::to_string(i) + " [*a" + std::to_string(i - 1) +
                ", *a" + std::to_string(i - 1) + "]\n";
  // a19 stands for 2^20 ones, far past 100000, so the count fails while the aliases expand.
  EXPECT_FALSE(ParseSettingsYaml(doubling));

  const std::string deep = std::string(1001, '[') + std::string(1001, ']');
  auto too_deep = ParseSettingsYaml("k: " + deep + "\n");
  ASSERT_FALSE(too_deep);
  EXPECT_NE(too_deep.error().text.find("deeper than 1000"), std::string::npos) << too_deep.error().text;
  // 1001 nested lists under k are refused as too deep, while 999 still read.
  EXPECT_TRUE(ParseSettingsYaml("k: " + std::string(999, '[') + std::string(999, ']') + "\n"));

  // Nesting grows through aliases too, ten levels per line here.
  std::string chain = "n0: &n0 1\n";
  // Each line wraps the previous alias in ten more lists, so n100 nests 1000 lists and n101 nests
  // 1010.
  for (int i = 1; i <= 101; ++i)
    chain += "n" + std::to_string(i) + ": &n" + std::to_string(i) + " " + std::string(10, '[') + "*n" +
             std::to_string(i - 1) + std::string(10, ']') + "\n";
  auto chained = ParseSettingsYaml(chain);
  ASSERT_FALSE(chained);
  EXPECT_NE(chained.error().text.find("deeper than 1000"), std::string::npos) << chained.error().text;
}

TEST(ParseSettingsYaml, ReadsWhatYamlDefines) {
  struct Case {
    std::string text;
    std::string json;
  };
  // The \N, \_, \L and \P escapes give next line, no-break space, line separator and paragraph
  // separator. A folded line joins with a space, an escaped line break with nothing. !!int reads
  // the quoted 7 as a number, while a bare ! tag keeps 8 a text. ~ as a key is the empty key, and
  // a scalar alias can be a key while a mapping alias cannot. Only the first document is read, a
  // byte order mark is skipped, and << is an ordinary key.
  const std::vector<Case> cases = {
      {R"(a: "\N\_\L\P")", "{\"a\":\"\u0085\u00A0\u2028\u2029\"}"},
      {R"(a: "\x41\u263A\U0001F600\e\0\ \t\/")", R"({"a":"A☺😀\u001b\u0000 \t/"})"},
      {"a: \"folded\n  line\"\nb: \"joined\\\n  line\"\n", R"({"a":"folded line","b":"joinedline"})"},
      {"a: 'it''s'\nb: >\n  folded\n  text\nc: |\n  kept\n", R"({"a":"it's","b":"folded text\n","c":"kept\n"})"},
      {"a: !!str 5\nb: !!int \"7\"\nc: ! 8\n", R"({"a":"5","b":7,"c":"8"})"},
      {"? long\n: explicit\n~: null key\n", R"({"":"null key","long":"explicit"})"},
      {"base: &b {k: 1}\n*b : x\n", ""},  // an alias of a mapping is no key
      {"k: &s text\n*s : again\n", R"({"k":"text","text":"again"})"},
      {"first: 1\n---\nsecond: 2\n", R"({"first":1})"},
      {"\xEF\xBB\xBF" "bom: 1\n", R"({"bom":1})"},
      {"<<: {k: 1}\n", R"({"<<":{"k":1}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto v = ParseSettingsYaml(c.text);
    if (c.json.empty()) {
      EXPECT_FALSE(v);
      continue;
    }
    ASSERT_TRUE(v) << v.error().text;
    EXPECT_EQ(Json(*v), c.json);
  }
}

TEST(ParseSettingsYaml, ReadsIllFormedUtf8AsReplacementCharacters) {
  struct Case {
    std::string text;
    std::string json;
  };
  // A cut-off multibyte sequence becomes one replacement character, while each byte of an overlong
  // or surrogate form becomes its own.
  const std::vector<Case> cases = {
      {"name: \"a\xFF" "b\"\n", "{\"name\":\"a\uFFFDb\"}"},
      {"name: a\xE2\x82" "b\n", "{\"name\":\"a\uFFFDb\"}"},  // a cut-off sequence is one
      {"name: '\xC0\x80'\n", "{\"name\":\"\uFFFD\uFFFD\"}"},  // an overlong form, byte by byte
      {"k\xED" "y: \xED\xA0\x80\n", "{\"k\uFFFDy\":\"\uFFFD\uFFFD\uFFFD\"}"},  // a surrogate
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto v = ParseSettingsYaml(c.text);
    ASSERT_TRUE(v) << v.error().text;
    EXPECT_EQ(Json(*v), c.json);
  }
}

TEST(EncodeSettingsYaml, WritesKeysBeyondTheImplicitKeyBoundInExplicitForm) {
  const std::string plain(1500, 'k');
  const std::string quoted = "'" + std::string(1200, 'q');
  const std::string nested(1100, 'n');
  // Keys over a thousand characters, in plain form, quoted form, inside a list item and in front
  // of a nested map, must be written in "? key" then ": value" form.
  const codec::Value doc = codec::Value::Map({
      {plain, codec::Value("v")},
      {quoted, codec::Value(1)},
      {"list", codec::Value(codec::Array{codec::Value(codec::Members{{nested, codec::Value(2)}})})},
      {nested, codec::Value(codec::Members{{"inner", codec::Value(3)}})},
  });
  auto yaml = EncodeSettingsYaml(doc);
  ASSERT_TRUE(yaml);
  EXPECT_NE(yaml->find("? " + plain + "\n: v\n"), std::string::npos);
  EXPECT_NE(yaml->find("    - ? " + nested + "\n      : 2\n"), std::string::npos) << *yaml;
  EXPECT_NE(yaml->find("? " + nested + "\n:\n    inner: 3\n"), std::string::npos);
  auto back = ParseSettingsYaml(*yaml);
  ASSERT_TRUE(back) << back.error().text;
  // Compared with == rather than EXPECT_EQ so a failure does not print the huge texts.
  EXPECT_TRUE(Json(*back) == Json(doc));  // (too long to print)
}

// Every text must read back as itself in any YAML 1.1 reader, not only in
// ours: the file is the user's too, and other tools read it.
TEST(EncodeSettingsYaml, EveryTextReadsBackAsTheSameTextInAYaml11Reader) {
  // The texts cover YAML 1.1 type look-alikes, indicators, line breaks, special and non-ASCII
  // characters, and texts over a thousand characters long.
  const std::vector<std::string> texts = {
      "plain", "two words", "", "5", "-3", "+1", "0o17", "0x1F", "0b_", "0x_", "1_000", "1_", "1__0",
      "685_230.15", "1_000.5", "1.2.3", "1.", ".5", "._", "1e5", "-.inf", ".NaN", "1:30", "190:20:30.15",
      "2001-12-14", "2001-12-14 21:59:43.10 -5", "2001-12-14t21:59:43.10-05:00", "2002-1-2 3:04:05Z",
      "=", "<<", "true", "TRUE", "Yes", "y", "n", "On", "off", "~", "null", "~x", " lead", "trail ",
      "a  b", "#c", "a #b", "a#b", "a: b", "a:b", "ends:", "-", "- x", "-x", "?", "? x", ":", ": x",
      "'q'", "\"d\"", "%p", "@a", "`b", "!t", "!", "&a", "*r", "|l", ">f", "[x]", "{x}", ",c", "---",
      "...", "--- x", "a\tb", "a\nb", "a\n", "a\n\n", "\n", "a\n  b", "x\r\ny", "nel\u0085",
      "\u2028", "\uFEFFbom", "\uFFFE", "\u00A0", "a\u00A0", "é", "中文 文本", "😀", "back\\slash",
      "\x01", std::string("nul\0", 4), "http://x/y?a=1&b=2#frag",
      std::string(1100, 'k'), std::string(600, 'w') + " " + std::string(600, 'w'),
      std::string(1100, '-'), "\t" + std::string(1100, 'd'),
  };
  std::map<std::string, codec::Value> members;
  std::map<std::string, std::string> expected;  // key as written -> text
  for (size_t i = 0; i < texts.size(); ++i) {
    const std::string name = "v" + std::to_string(i);
    members[name] = codec::Value(texts[i]);
    expected[name] = texts[i];
    // A text is also used as a key only when lowering leaves it unchanged; its value names its
    // index, so expected finds the text either way.
    if (LowerKey(texts[i]) != texts[i]) continue;
    // emplace must succeed, so no text may collide with a v<i> name or with another text.
    ASSERT_TRUE(expected.emplace(texts[i], "k" + std::to_string(i)).second) << texts[i];
    members[texts[i]] = codec::Value("k" + std::to_string(i));
  }
  auto yaml = EncodeSettingsYaml(codec::Value::Map(members));
  ASSERT_TRUE(yaml);

  auto ours = ParseSettingsYaml(*yaml);
  ASSERT_TRUE(ours) << ours.error().text;
  EXPECT_EQ(Json(*ours), Json(codec::Value::Map(members)));

  test_support::TempDir dir;
  const std::string file = dir.File("settings.yaml");
  test_support::WriteText(file, *yaml);
  // Each key and value as a JSON text, or as a record naming what it was
  // read as instead.
  const std::string script =
      "import json, sys, yaml\n"
      "d = yaml.safe_load(open(sys.argv[1], encoding='utf-8'))\n"
      "t = lambda x: x if isinstance(x, str) else {'read as': type(x).__name__, 'value': repr(x)}\n"
      "print(json.dumps([[t(k), t(v)] for k, v in d.items()]))\n";
  // The script goes in double quotes and the path in single quotes; stderr is joined to stdout so
  // a Python error shows in the failure message.
  const std::string command = "python3 -c \"" + script + "\" '" + file + "' 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buf[4096];
  while (size_t n = fread(buf, 1, sizeof buf, pipe)) output.append(buf, n);
  // A nonzero status, such as from a missing python3 or yaml module, fails the test with Python's
  // output.
  ASSERT_EQ(pclose(pipe), 0) << output;
  const auto pairs = nlohmann::json::parse(output);
  for (const auto& pair : pairs) {
    // Every key must come back as a string and map to the expected text, not to a number, boolean,
    // date or null.
    EXPECT_TRUE(pair[0].is_string()) << "a key read as " << pair[0].dump();
    if (!pair[0].is_string()) continue;
    const std::string key = pair[0].get<std::string>();
    ASSERT_EQ(expected.count(key), 1u) << "unexpected key " << pair[0].dump();
    EXPECT_EQ(pair[1], nlohmann::json(expected[key])) << "under the key " << pair[0].dump();
  }
  // The count check catches keys that the other reader merged or dropped.
  EXPECT_EQ(pairs.size(), expected.size());
}

}  // namespace
}  // namespace config
