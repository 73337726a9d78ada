// Quoted dates and times in rule expressions: reading a text against the
// fixed list of layouts, and the printed form of a moment.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "alert/expr/expression.h"

namespace alert::expr {

// Tries the layouts in order, in the local zone; the first that reads the
// whole text gives the moment.
std::optional<Moment> ParseMoment(std::string_view text);

// "2024-01-02 00:00:00 +0800 CST"; a fraction of a second, when there is
// one, follows the seconds without trailing zeros.
std::string FormatMoment(const Moment& moment);

}  // namespace alert::expr
