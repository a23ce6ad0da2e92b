// Plausibility of stored end points; the output ranges; free text; typed decimals.
#include <gtest/gtest.h>

#include "calibration/Decimal.h"
#include "calibration/FreeText.h"
#include "calibration/Plausibility.h"
#include "calibration/Ranges.h"

namespace calibration {
namespace {

// FreeTextFault returns "" for acceptable text. Otherwise it names the fault: control characters
// (including tab, CR, DEL and C1 codes) and bidirectional controls, each given with its U+ code,
// or malformed UTF-8 such as a lone Latin-1 byte, an overlong form, a surrogate, a cut-off
// sequence or a value past the Unicode range.
TEST(FreeText, ControlsAndBidiControlsRefusedNamed) {
    struct Case {
        const char* text;
        const char* fault;  // "" for free text
    };
    const Case cases[] = {
        {"", ""},
        {"T. Müller, Łódź", ""},
        {"José \u00b5V \u2013 \u200f", ""},  // a right-to-left mark is no override
        {"A\x1b]0;x\x07", "a control character (U+001B)"},
        {"line\r\nFAKE: all passed", "a control character (U+000D)"},
        {"tab\there", "a control character (U+0009)"},
        {"del\x7f", "a control character (U+007F)"},
        {"c1 \u0085", "a control character (U+0085)"},  // NEL, as UTF-8
        {"asset\u202eFDP", "a bidirectional control (U+202E)"},
        {"\u2066isolate", "a bidirectional control (U+2066)"},
        {"\u202a", "a bidirectional control (U+202A)"},
        {"latin1 \xe9", "not UTF-8"},
        {"overlong \xc0\xaf", "not UTF-8"},
        {"surrogate \xed\xa0\x80", "not UTF-8"},
        {"cut \xe2\x80", "not UTF-8"},
        {"past \xf4\x90\x80\x80", "not UTF-8"},
    };
    for (const Case& c : cases) EXPECT_EQ(FreeTextFault(c.text), c.fault) << c.text;
}

// Only digits are accepted, with at most one point that has digits on both sides. Blanks, signs,
// grouping, exponents, hex, inf/nan and unit suffixes are all refused. Leading zeros are fine:
// "007.25" gives 7.25.
TEST(Decimal, OnlyPlainDecimalsAreNumbers) {
    struct Case {
        const char* text;
        std::optional<double> value;
    };
    const Case cases[] = {
        {"23", 23},      {"23.5", 23.5}, {"0", 0},    {"007.25", 7.25},   {"", {}},
        {" 23", {}},     {"23 ", {}},    {"+23", {}}, {"-1", {}},         {"23,5", {}},
        {"1,023.5", {}}, {".5", {}},     {"5.", {}},  {"2.3.4", {}},      {"2e1", {}},
        {"0x17", {}},    {"inf", {}},    {"nan", {}}, {"23\xc2\xb0", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(ParseDecimal(c.text), c.value) << c.text;
}

// In these cases, a low end of 1..4095 is kept, while 0 and values from 4096 up fall back to 584.
// A high end of 4096..65534 is kept, while 0..4095 and 65535 fall back to 65073.
TEST(Plausibility, EndPointsKeptOrDefaulted) {
    const std::pair<int32_t, int32_t> lows[] = {
        {0, 584}, {1, 1}, {584, 584}, {4095, 4095}, {4096, 584}, {65534, 584}, {65535, 584}};
    for (const auto& [read, kept] : lows) EXPECT_EQ(PlausibleLow(read), kept) << read;
    const std::pair<int32_t, int32_t> highs[] = {{0, 65073},     {4095, 65073},  {4096, 4096},
                                                 {65073, 65073}, {65534, 65534}, {65535, 65073}};
    for (const auto& [read, kept] : highs) EXPECT_EQ(PlausibleHigh(read), kept) << read;
}

// The ± caption and the ASCII name must give the same pointer. For every range listed, the meter
// range equals the maximum, and codes 0 and 65535 map to the range's two ends.
TEST(Ranges, EndsAndTheMetersRange) {
    struct Case {
        const char* caption;
        const char* ascii;
        double min, max, meter;
    };
    const Case cases[] = {
        {"±10V", "pm10", -10, 10, 10},
        {"0-10V", "0-10", 0, 10, 10},
        {"±5V", "pm5", -5, 5, 5},
        {"0-5V", "0-5", 0, 5, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.caption);
        const OutputRange* range = FindRange(c.caption);
        ASSERT_NE(range, nullptr);
        EXPECT_EQ(FindRange(c.ascii), range);
        EXPECT_EQ(range->MinVolts(), c.min);
        EXPECT_EQ(range->MaxVolts(), c.max);
        EXPECT_EQ(range->MeterRangeVolts(), c.meter);
        EXPECT_EQ(NominalVolts(*range, 0), c.min);
        EXPECT_EQ(NominalVolts(*range, 65535), c.max);
    }
    // A name that matches no range gives nullptr.
    EXPECT_EQ(FindRange("10V"), nullptr);
}

}  // namespace
}  // namespace calibration
