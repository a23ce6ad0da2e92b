#include "program/FontSize.h"

namespace program {

int32_t MessageFontSize(int32_t messageFontHeight) {
    // height * -0.75 = (-3 * height) / 4, rounded in integers so that no floating-point
    // rounding mode can change a half.
    constexpr int64_t kNumerator = -3;
    constexpr int64_t kDenominator = 4;
    const int64_t scaled = kNumerator * messageFontHeight;
    int64_t quotient = scaled / kDenominator;
    int64_t remainder = scaled % kDenominator;
    if (remainder < 0) {  // floor division
        remainder += kDenominator;
        --quotient;
    }
    const int64_t twice = 2 * remainder;
    if (twice > kDenominator || (twice == kDenominator && quotient % 2 != 0)) ++quotient;
    return static_cast<int32_t>(quotient);
}

}  // namespace program
