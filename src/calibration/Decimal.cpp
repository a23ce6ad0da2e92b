/*
 * Checks the text's shape by hand first (digits, with at most one point), so from_chars never sees
 * a sign, an exponent or a word.
 */
#include "calibration/Decimal.h"

#include <algorithm>
#include <charconv>
#include <system_error>

namespace calibration {
namespace {

bool AllDigits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::optional<double> ParseDecimal(std::string_view text) {
    const size_t point = text.find('.');
    const std::string_view whole = text.substr(0, point);
    if (!AllDigits(whole)) return std::nullopt;
    // A point needs digits after it too: "5." fails here, while "" and ".5" already failed on the
    // whole part.
    if (point != std::string_view::npos && !AllDigits(text.substr(point + 1))) return std::nullopt;
    double value = 0;
    const auto result =
        std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
    if (result.ec != std::errc() || result.ptr != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace calibration
