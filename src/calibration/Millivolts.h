#pragma once
// The mV correction: reading the typed error and turning it into counts.

#include <cstdint>
#include <optional>
#include <string_view>

namespace calibration {

// Reads a typed number of millivolts (UTF-8). Accepted: leading and trailing blanks,
// one sign, digits with an optional fraction after `decimalSeparator`, an optional
// exponent (e or E, optional sign, digits). Not numbers: an empty text, group
// separators, "inf", "nan", any other character, and values that overflow a double.
// A value too small for a double reads as zero.
std::optional<double> ParseMillivolts(std::string_view text, std::string_view decimalSeparator);

// millivolts * 65536 / (spanVolts * 1000) in extended precision, rounded to the nearest
// integer with ties to even. Saturates at the limits of int64_t; a span of 0 or less, or a
// NaN, gives 0.
int64_t MvCorrectionCounts(double millivolts, int32_t spanVolts);

// The point after subtracting the correction, clamped to 0..0xFFFF; a correction too
// large for 32 bits clamps the point at the matching end instead of wrapping.
int32_t ApplyMvCorrection(int32_t point, double millivolts, int32_t spanVolts);

}  // namespace calibration
