#pragma once
// Strict number reading for meter replies and typed readings: an optional sign, digits
// with an optional fraction, an optional exponent. No blanks inside, no hex, no inf or
// nan, no group separators, and the same in every locale.

#include <optional>
#include <string_view>

namespace meter {

std::optional<double> ParseNumber(std::string_view text);

}  // namespace meter
