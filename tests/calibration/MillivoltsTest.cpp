/*
 * Tests the millivolt correction path end to end: ParseMillivolts turns typed text into a double
 * using a decimal separator the caller supplies, MvCorrectionCounts turns that into whole counts
 * of span / 65536 volts, and ApplyMvCorrection moves a stored point by those counts. The parser
 * allows only spaces and tabs around an optional sign, digits, the separator and an exponent.
 * Underflow reads as zero, but overflow is refused. Counts round halves to even and saturate at
 * the int64_t ends. The corrected point is clamped to 0..0xFFFF.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "calibration/Millivolts.h"

namespace calibration {
namespace {

// A value of nullopt means the text must be refused. The separator is a string_view, so it may be
// several bytes long or empty.
struct ParseCase {
    std::string text;
    std::string_view separator;
    std::optional<double> value;
};

// The last two cases check how the exponent is applied. With 500 zeros after the separator, e500
// brings the value back to 0.1 instead of overflowing. With 400 trailing zeros, e-400 brings it
// back to 1.0 instead of underflowing.
TEST(Millivolts, ParseAcceptsTheNumberForms) {
    const ParseCase cases[] = {
        {"0", ".", 0.0},
        {"-15", ".", -15.0},
        {"+15", ".", 15.0},
        {"  1.5  ", ".", 1.5},
        {"\t-2.25\t", ".", -2.25},
        {"1e3", ".", 1000.0},
        {"1E-3", ".", 1e-3},
        {"1.5e+2", ".", 150.0},
        {"-.5", ".", -0.5},
        {"5.", ".", 5.0},
        {"000123", ".", 123.0},
        {"0.1000000000000000055511151231257827", ".", 0.1},
        {"1,5", ",", 1.5},
        {"-0,25e1", ",", -2.5},
        {"1\xD9\xAB"
         "5",
         "\xD9\xAB", 1.5},     // a two-byte separator (ARABIC DECIMAL SEPARATOR)
        {"1e-400", ".", 0.0},  // underflow reads as zero
        {"-1e-400", ".", 0.0},
        {"1e-99999999999999999999999", ".", 0.0},
        {"0e99999999999999999999999", ".", 0.0},
        {"1.7976931348623157e308", ".", std::numeric_limits<double>::max()},
        {"4.9e-324", ".", std::numeric_limits<double>::denorm_min()},
        // The exponent is taken against where the digits really start.
        {"0." + std::string(500, '0') + "1e500", ".", 0.1},
        {"1" + std::string(400, '0') + "e-400", ".", 1.0},
    };
    // Comparing optional<double> with EXPECT_EQ is exact, so each accepted text must give the
    // nearest double. For example, the 36-digit text must come out as exactly 0.1.
    for (const ParseCase& c : cases) {
        EXPECT_EQ(ParseMillivolts(c.text, c.separator), c.value) << '"' << c.text << '"';
    }
}

// Overflow is refused here, while underflow is accepted as zero above. Only the given separator
// counts as a decimal point, and an empty separator refuses even "1.5".
TEST(Millivolts, ParseRejectsEverythingElse) {
    const ParseCase cases[] = {
        {"", ".", std::nullopt},
        {"   ", ".", std::nullopt},
        {"+", ".", std::nullopt},
        {"-", ".", std::nullopt},
        {".", ".", std::nullopt},
        {"-.", ".", std::nullopt},
        {"1e", ".", std::nullopt},
        {"1e+", ".", std::nullopt},
        {"e5", ".", std::nullopt},
        {"inf", ".", std::nullopt},
        {"-Infinity", ".", std::nullopt},
        {"nan", ".", std::nullopt},
        {"0x10", ".", std::nullopt},
        {"0x1p3", ".", std::nullopt},
        {"1,000", ".", std::nullopt},  // a group separator, not a decimal one
        {"1.5", ",", std::nullopt},
        {"1.000,5", ",", std::nullopt},
        {"1e400", ".", std::nullopt},  // overflows a double
        {"-1e400", ".", std::nullopt},
        {"1.8e308", ".", std::nullopt},
        {"1e99999999999999999999999", ".", std::nullopt},
        {"1" + std::string(400, '0'), ".", std::nullopt},
        {"1 5", ".", std::nullopt},
        {"--1", ".", std::nullopt},
        {"+-1", ".", std::nullopt},
        {"- 1", ".", std::nullopt},
        {"1..2", ".", std::nullopt},
        {"1.5.", ".", std::nullopt},
        {"1e5.5", ".", std::nullopt},
        {"15mV", ".", std::nullopt},
        {"\xEF\xBC\x91", ".", std::nullopt},  // FULLWIDTH DIGIT ONE
        {"1\xC2\xA0", ".", std::nullopt},     // a no-break space is not a blank
        {std::string("1\0", 2), ".", std::nullopt},
        {"\n1", ".", std::nullopt},
        {"1.5", "", std::nullopt},
    };
    for (const ParseCase& c : cases) {
        EXPECT_EQ(ParseMillivolts(c.text, c.separator), c.value) << '"' << c.text << '"';
    }
}

TEST(Millivolts, CorrectionCountsRoundHalvesToEven) {
    // One count is span / 65536 volts; the halves below are exact in binary.
    struct Case {
        double millivolts;
        int32_t spanVolts;
        int64_t counts;
    };
    // 20000 / 65536 = 0.30517578125 mV is exact in binary, so each multiple below lands exactly on
    // a half. For example, 0.5 * count20 gives 0 (even), 1.5 gives 2 and -2.5 gives -2.
    const double count20 = 20000.0 / 65536;  // one count of the 20 V span, in mV
    const double count10 = 10000.0 / 65536;
    // Worked example: -15 mV / (10000 / 65536 mV) = -98.304, which rounds to -98. Values beyond
    // the int64_t range, including infinity, saturate at max or min instead of failing.
    const Case cases[] = {
        {-15, 10, -98},  // -98.304
        {-15, 20, -49},  // -49.152
        {-15, 5, -197},  // -196.608
        {15, 5, 197},
        {0, 20, 0},
        {0.5 * count20, 20, 0},
        {1.5 * count20, 20, 2},
        {-2.5 * count20, 20, -2},
        {2.5 * count10, 10, 2},
        {3.5 * count10, 10, 4},
        {-0.5 * count10, 10, 0},
        {1e300, 5, std::numeric_limits<int64_t>::max()},
        {-1e300, 5, std::numeric_limits<int64_t>::min()},
        {std::numeric_limits<double>::infinity(), 20, std::numeric_limits<int64_t>::max()},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MvCorrectionCounts(c.millivolts, c.spanVolts), c.counts)
            << c.millivolts << " mV over " << c.spanVolts << " V";
    }
}

// The correction is subtracted: -15 mV over 10 V is -98 counts, so 0x8000 becomes 0x8000 + 98. For
// 1.6384e8 mV over 5 V, 1.6384e8 / 5000 * 65536 = 2^31 counts, and the result is clamped to 0.
TEST(Millivolts, AppliedCorrectionStaysWithinTheCountRange) {
    struct Case {
        int32_t point;
        double millivolts;
        int32_t spanVolts;
        int32_t result;
    };
    const Case cases[] = {
        {0x8000, -15, 10, 0x8000 + 98},
        {0x8000, -15, 20, 0x8000 + 49},
        {0x8000, -15, 5, 0x8000 + 197},
        {0x8000, 15, 5, 0x8000 - 197},
        {0x8000, 0, 10, 0x8000},
        {0x0010, 15, 5, 0},        // would go below 0
        {0xFFF0, -15, 5, 0xFFFF},  // would go above 0xFFFF
        {0x1234, 1.6384e8, 5, 0},  // exactly 2^31 counts: past 32 bits, still clamped low
        {0x1234, -1.6384e8, 5, 0xFFFF},
        {0x1234, 1e300, 20, 0},  // saturated correction clamps at the matching end
        {0x1234, -1e300, 20, 0xFFFF},
        {0x1234, 1e-300, 20, 0x1234},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ApplyMvCorrection(c.point, c.millivolts, c.spanVolts), c.result)
            << c.point << " " << c.millivolts << " " << c.spanVolts;
    }
}

}  // namespace
}  // namespace calibration
