#pragma once
// The strict reader of a decimal number as a technician types it: digits, at most one point
// with digits on both sides. No sign, blank, group separator, hex, exponent, "inf" or
// "nan", and no locale: "23.5" means the same on every machine.

#include <optional>
#include <string_view>

namespace calibration {

std::optional<double> ParseDecimal(std::string_view text);

}  // namespace calibration
