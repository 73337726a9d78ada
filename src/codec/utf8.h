// One rule for every reader of outside text: bytes that are not well-formed
// UTF-8 are read as U+FFFD, never as a reason to refuse the whole text.
#pragma once

#include <string>
#include <string_view>

namespace codec {

// `text` with each maximal ill-formed subsequence (the Unicode standard's
// "maximal subpart" practice: a truncated sequence is one replacement, a
// stray byte is one) replaced by U+FFFD. Well-formed text comes back as is.
std::string ToValidUtf8(std::string_view text);

// The length of the well-formed UTF-8 prefix of `text`.
size_t ValidUtf8Prefix(std::string_view text);

}  // namespace codec
