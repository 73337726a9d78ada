// The YAML side of the settings files: reading a file's text into a nested
// map, and writing a map back in the one written form both settings files
// share.
//
// Reading resolves plain scalars ourselves, so that what the store sees does
// not depend on the parser's idea of types:
//  - null: empty, "~", null/Null/NULL;
//  - booleans: true/True/TRUE, false/False/FALSE (yes/no/on/off are texts);
//  - whole numbers: decimal, 0x, 0o, 0b, a leading 0 for octal, an optional
//    sign, "_" between digits; a signed 64-bit value when it fits, else an
//    unsigned one, else the float form below;
//  - floats: [-+]?(.digits|digits[.digits])([eE][-+]?digits)?, and
//    .inf/.Inf/.INF with an optional sign, .nan/.NaN/.NAN;
//  - everything else, and every quoted scalar, is a text.
#pragma once

#include <string>
#include <string_view>

#include "codec/value.h"
#include "utils/result.h"

namespace config {

// Parses a settings file. The result is an object Value (a map) whose keys
// are lower-cased at every depth. An empty document, or one holding only
// comments or null, is an empty map; of a stream of several documents only
// the first is read, though every one must be well-formed. Bytes that are
// not well-formed UTF-8 read as U+FFFD. Fails with "While parsing config:
// <reason>" on whatever YAML rejects (an unterminated quote, an unknown
// escape, a tab as indentation), on an alias inside the node of its own
// anchor (a cycle) or without an anchor, on a key twice or a key that is
// not a single value, on a top level that is not a mapping, and, to bound
// the work, on more than 100,000 values (each alias counting all it stands
// for) or more than 1000 levels of nesting.
utils::Result<codec::Value> ParseSettingsYaml(std::string_view text);

// The value a plain (unquoted) scalar stands for.
codec::Value ResolvePlainScalar(std::string_view text);

// Writes a map in the settings written form: block style, keys in natural
// order, 4 spaces per nesting level, "{}" and "[]" for empty collections,
// texts quoted only when their plain form would read back as something else
// here or in a YAML 1.1 reader, keys too long for the implicit form in the
// explicit "? key" form.
// Fails only for values that have no YAML form (a custom marshaler).
utils::Result<std::string> EncodeSettingsYaml(const codec::Value& map);

// The key order of the written form: character by character, letters by code
// point, a letter after any other character except directly after a digit,
// runs of digits by numeric value, a prefix before the longer keys.
bool NaturalKeyLess(std::string_view a, std::string_view b);

// Lower-cases a text per code point (simple Unicode case mapping).
std::string LowerKey(std::string_view key);

// A whole number in the language's literal syntax: optional sign, then
// decimal, 0x/0o/0b prefixed, or leading-0 octal, with "_" between digits.
struct ParsedInteger {
  bool negative = false;
  uint64_t magnitude = 0;
};
bool ParseIntegerLiteral(std::string_view text, ParsedInteger& out);

}  // namespace config
