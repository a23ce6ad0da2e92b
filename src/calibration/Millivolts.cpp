#include "calibration/Millivolts.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <system_error>

#include "calibration/Counts.h"

namespace calibration {
namespace {

constexpr int64_t kCountsPerSpan = 65536;
constexpr int64_t kMillivoltsPerVolt = 1000;
// Past these decimal exponents a double certainly overflows or underflows, so the digits
// need not be converted at all; the exponent saturates well before int64_t would.
constexpr int64_t kSurelyOverflows = 400;
constexpr int64_t kSurelyUnderflows = -400;
constexpr int64_t kExponentSaturation = int64_t{1} << 40;
// No point lies farther than this from 0..0xFFFF, so a larger correction acts the same.
constexpr int64_t kCorrectionLimit = int64_t{1} << 40;

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}
bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

std::optional<double> ParseMillivolts(std::string_view text, std::string_view decimalSeparator) {
    size_t pos = 0;
    const size_t end = text.size();
    while (pos < end && IsBlank(text[pos])) ++pos;
    size_t last = end;
    while (last > pos && IsBlank(text[last - 1])) --last;

    bool negative = false;
    if (pos < last && (text[pos] == '+' || text[pos] == '-')) negative = text[pos++] == '-';

    // The mantissa's digits without the separator; pointAt counts those before it.
    std::string digits;
    while (pos < last && IsDigit(text[pos])) digits.push_back(text[pos++]);
    const int64_t pointAt = static_cast<int64_t>(digits.size());
    if (!decimalSeparator.empty() && text.substr(pos, last - pos).starts_with(decimalSeparator)) {
        pos += decimalSeparator.size();
        while (pos < last && IsDigit(text[pos])) digits.push_back(text[pos++]);
    }
    if (digits.empty()) return std::nullopt;

    int64_t exponent = 0;
    if (pos < last && (text[pos] == 'e' || text[pos] == 'E')) {
        ++pos;
        bool negativeExponent = false;
        if (pos < last && (text[pos] == '+' || text[pos] == '-')) {
            negativeExponent = text[pos++] == '-';
        }
        if (pos == last || !IsDigit(text[pos])) return std::nullopt;
        while (pos < last && IsDigit(text[pos])) {
            exponent = std::min(exponent * 10 + (text[pos++] - '0'), kExponentSaturation);
        }
        if (negativeExponent) exponent = -exponent;
    }
    if (pos != last) return std::nullopt;

    const double sign = negative ? -1.0 : 1.0;
    const size_t firstSignificant = digits.find_first_not_of('0');
    if (firstSignificant == std::string::npos) return sign * 0.0;

    // value = 0.<significant digits> * 10^scale
    const int64_t scale = exponent + pointAt - static_cast<int64_t>(firstSignificant);
    if (scale > kSurelyOverflows) return std::nullopt;
    if (scale < kSurelyUnderflows) return sign * 0.0;

    // std::from_chars in the "C" notation whatever the locale; it takes no '+' and no blank.
    std::string normalized = "0.";
    normalized.append(digits, firstSignificant);
    normalized += 'e';
    normalized += std::to_string(scale);
    double magnitude = 0.0;
    const auto [ptr, ec] =
        std::from_chars(normalized.data(), normalized.data() + normalized.size(), magnitude);
    if (ec == std::errc::result_out_of_range) {
        if (scale > 0) return std::nullopt;  // overflow
        return sign * 0.0;                   // underflow reads as zero
    }
    if (ec != std::errc{} || ptr != normalized.data() + normalized.size()) return std::nullopt;
    return sign * magnitude;
}

int64_t MvCorrectionCounts(double millivolts, int32_t spanVolts) {
    const int64_t spanMillivolts = int64_t{spanVolts} * kMillivoltsPerVolt;
    if (spanMillivolts <= 0 || std::isnan(millivolts)) return 0;
    // One multiplication by a power of two (exact) and one rounded division, both in
    // extended precision, then nearbyintl: ties go to even in the default rounding mode.
    const long double quotient = static_cast<long double>(millivolts) * kCountsPerSpan /
                                 static_cast<long double>(spanMillivolts);
    const long double rounded = std::nearbyintl(quotient);
    constexpr auto kMax = std::numeric_limits<int64_t>::max();
    constexpr auto kMin = std::numeric_limits<int64_t>::min();
    // 2^63 is exact in long double; anything at or beyond it saturates.
    if (rounded >= static_cast<long double>(kMax)) return kMax;
    if (rounded <= static_cast<long double>(kMin)) return kMin;
    return static_cast<int64_t>(rounded);
}

int32_t ApplyMvCorrection(int32_t point, double millivolts, int32_t spanVolts) {
    const int64_t correction =
        std::clamp(MvCorrectionCounts(millivolts, spanVolts), -kCorrectionLimit, kCorrectionLimit);
    return ClampCount(int64_t{point} - correction);
}

}  // namespace calibration
