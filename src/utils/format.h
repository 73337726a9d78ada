// The default text form of a value ("%v"), used wherever a text inserts a
// value: webhook text, expression messages, error texts, e-mail numbers.
// Examples: 80, 85.5, 0.0001, 1e+06, 1.5e-07, NaN, +Inf, -Inf, true, <nil>,
// a list as "[a b]", a record as "{v1 v2}".
#pragma once

#include <string>

#include "codec/value.h"

namespace utils {

std::string FormatV(const codec::Value& value);

// A 64-bit float in the fewest significant digits that read back as the
// same value; plain when the decimal exponent lies in [-4, 5], otherwise
// exponent form with sign and at least two digits ("1e+06", "1.5e-07");
// "NaN", "+Inf", "-Inf" for the special values.
std::string FormatFloat(double d);

}  // namespace utils
