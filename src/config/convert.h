// The conversions behind the store's typed reads. None fails: a value that
// cannot be converted, and an absent (null) one, give the read's zero value.
// Conversions of NaN, the infinities and out-of-range numbers are defined:
// NaN and the infinities give 0; other floats are truncated toward zero and
// then wrap like whole numbers do (their low bits).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "codec/value.h"

namespace config {

// Whole number: low 32 bits, negative 0. Float: truncated, negative 0.
// true 1, false 0. Text: "" 0; a plain decimal loses its part from the first
// "."; leading "+" signs are dropped; then an unsigned whole number in
// decimal, 0x, 0o, 0b or leading-0 octal, within 32 bits; otherwise 0.
uint32_t ToUint32(const codec::Value& v);

// As ToUint32, but signed 64-bit: negative numbers and texts keep their sign.
int64_t ToInt64(const codec::Value& v);

// Boolean itself; a number is true unless 0; a text is true only for
// "1", "t", "T", "TRUE", "true", "True".
bool ToBool(const codec::Value& v);

// Text itself; whole numbers in decimal; floats in the shortest plain decimal
// form that reads back, without exponent; booleans "true"/"false".
std::string ToText(const codec::Value& v);

// A list: each element as ToText gives it. A text: split at runs of white
// space (commas do not separate).
std::vector<std::string> ToTexts(const codec::Value& v);

}  // namespace config
