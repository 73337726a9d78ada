// The JSON writer. Its exact forms are part of the files, logs and events:
//  - compact (no white space) unless an indent is asked for;
//  - object members in the Value's order; a map Value is already sorted;
//  - 64-bit floats in the shortest form that reads back, plain for 0 and
//    1e-6 <= |x| < 1e21, else exponent form without leading exponent zeros
//    (1e-7, 1.5e+21); 32-bit floats shortest as 32-bit values;
//  - strings escape only '"', '\\' and bytes below 0x20 (\t \n \r, others
//    \u00xx), invalid UTF-8 bytes become \ufffd; '<', '>' and '&' are
//    escaped as \u003c, \u003e, \u0026 only when escape_html is set (the
//    label set's own form);
//  - a time is RFC 3339 with up to nine fraction digits and the local
//    offset ("Z" when the offset is zero);
//  - a NaN or infinite float fails with
//    "json: unsupported value: NaN" / "+Inf" / "-Inf".
#pragma once

#include <string>
#include <string_view>

#include "codec/value.h"
#include "utils/result.h"

namespace codec {

struct WriteOptions {
  bool escape_html = false;
  // Indent per level (empty: compact). With an indent the layout is that of
  // an indented marshal: "key": value, one member or element per line,
  // empty arrays and objects as [] and {}.
  std::string indent;
};

// Encodes a value; fails only on a non-finite float or a failing Marshaler.
utils::Result<std::string> Marshal(const Value& value, const WriteOptions& options = {});

// Appends `text` as a JSON string literal (quotes included) to `out`.
void AppendQuoted(std::string& out, std::string_view text, bool escape_html = false);

// The number forms on their own, for writers that build JSON by hand.
// Both fail on NaN and the infinities.
utils::Result<std::string> FormatFloat64(double d);
utils::Result<std::string> FormatFloat32(float f);

// RFC 3339 with up to nine fraction digits and the local zone offset;
// kZeroTime is "0001-01-01T00:00:00Z" in every zone.
std::string FormatRFC3339(Time t);

}  // namespace codec
