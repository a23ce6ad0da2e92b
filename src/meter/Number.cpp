/*
 * ParseNumber first checks the text against the grammar by hand, so that blanks, hex, "inf" and
 * "nan" are refused before from_chars sees them. "1." and ".5" pass, while "." and "1e" do not.
 * Out-of-range values such as 1e999 are then refused through from_chars' error or the isfinite
 * check.
 */
#include "meter/Number.h"

#include <charconv>
#include <cmath>

namespace meter {
namespace {

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Skips digits from `i`; how many there were.
size_t Digits(std::string_view s, size_t& i) {
    const size_t start = i;
    while (i < s.size() && IsDigit(s[i])) ++i;
    return i - start;
}

}  // namespace

std::optional<double> ParseNumber(std::string_view text) {
    size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    size_t mantissa = Digits(text, i);
    if (i < text.size() && text[i] == '.') {
        ++i;
        mantissa += Digits(text, i);
    }
    if (mantissa == 0) return std::nullopt;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
        if (Digits(text, i) == 0) return std::nullopt;
    }
    if (i != text.size()) return std::nullopt;
    // from_chars takes no leading '+'.
    const std::string_view body = text.starts_with('+') ? text.substr(1) : text;
    double v = 0;
    const auto r = std::from_chars(body.data(), body.data() + body.size(), v);
    if (r.ec != std::errc{} || r.ptr != body.data() + body.size() || !std::isfinite(v))
        return std::nullopt;
    return v;
}

}  // namespace meter
