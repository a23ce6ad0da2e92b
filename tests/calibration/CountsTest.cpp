/*
 * Checks the count helpers. ClampCount limits a 64-bit value to 0..0xFFFF, and LevelCode picks the
 * code for a min, mid or max level between two end points. FormatCount writes upper-case hex,
 * ParseHexCount reads hex text strictly into 32 bits, and ClassifyCountText sorts text into three
 * outcomes. The last test chains parse, clamp and format the way a confirmed edit stores a value.
 */
#include <gtest/gtest.h>

#include <limits>

#include "calibration/Counts.h"

namespace calibration {
namespace {

TEST(Counts, ClampRaisesThenLowers) {
    const std::pair<int64_t, int32_t> cases[] = {
        {-1, 0},
        {0, 0},
        {0xFFFF, 0xFFFF},
        {0x10000, 0xFFFF},
        {0x1234, 0x1234},
        {std::numeric_limits<int64_t>::min(), 0},
        {std::numeric_limits<int64_t>::max(), 0xFFFF},
        {int64_t{1} << 32, 0xFFFF},  // would be 0 if truncated to 32 bits first
    };
    for (const auto& [value, clamped] : cases) EXPECT_EQ(ClampCount(value), clamped) << value;
}

TEST(Counts, LevelCodes) {
    struct Case {
        int32_t level, low, high;
        uint16_t code;
    };
    // Mid is the midpoint rounded down: 0x0248 + 0xFE31 = 0x10079, and halving that gives 0x803C.
    // 0 and 1 give 0.
    const Case cases[] = {
        {kLevelMax, 0x0248, 0xFE31, 0xFE31}, {kLevelMid, 0x0248, 0xFE31, 0x803C},
        {kLevelMin, 0x0248, 0xFE31, 0x0248}, {kLevelMid, 0x0000, 0x0001, 0x0000},
        {kLevelMid, 0xFFFF, 0xFFFF, 0xFFFF}, {kLevelMid, 0xFFFE, 0xFFFF, 0xFFFE},
        {kLevelMax, 0x9000, 0x1000, 0x1000},  // Low above High: sent as they are
        {kLevelMin, 0x9000, 0x1000, 0x9000}, {kLevelMid, 0x9000, 0x1000, 0x5000},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LevelCode(c.level, c.low, c.high), c.code)
            << c.level << " " << c.low << " " << c.high;
    }
}

TEST(Counts, FormatIsUpperHexOfAtLeastFourDigits) {
    // -1 prints as FFFFFFFF, its 32-bit pattern. 0x12345 keeps five digits, so four is a minimum,
    // not a fixed width.
    const std::pair<int32_t, const char*> cases[] = {
        {0, "0000"},      {0x000A, "000A"},   {0x0248, "0248"}, {0x0FF0, "0FF0"}, {0xFE31, "FE31"},
        {0xFFFF, "FFFF"}, {0x12345, "12345"}, {1, "0001"},      {-1, "FFFFFFFF"},
    };
    for (const auto& [count, text] : cases) EXPECT_EQ(FormatCount(count), text);
}

TEST(Counts, HexTextIsStrict) {
    struct Case {
        std::string_view text;
        std::optional<int32_t> value;
    };
    // Either letter case and any number of leading zeros are accepted if the value fits 32 bits,
    // and values from 0x80000000 up read as negative. Spaces, signs, prefixes, suffixes, non-ASCII
    // digits and an embedded NUL are all refused.
    const Case cases[] = {
        {"0", 0},
        {"1", 1},
        {"0248", 0x248},
        {"00FF0", 0xFF0},
        {"ffff", 0xFFFF},
        {"FeDc", 0xFEDC},
        {"12345", 0x12345},
        {"7FFFFFFF", 0x7FFFFFFF},
        {"80000000", std::numeric_limits<int32_t>::min()},
        {"FFFFFFFF", -1},
        {"0000000000001", 1},
        {"000000000FFFFFFFF", -1},
        {"100000000", std::nullopt},  // needs 33 bits
        {"FFFFFFFFF", std::nullopt},
        {"10000000000000000", std::nullopt},  // would wrap a 64-bit accumulator to 0
        {"", std::nullopt},
        {" 1", std::nullopt},
        {"1 ", std::nullopt},
        {"\t1", std::nullopt},
        {"+1", std::nullopt},
        {"-1", std::nullopt},
        {"0x10", std::nullopt},
        {"0X10", std::nullopt},
        {"$10", std::nullopt},
        {"10h", std::nullopt},
        {"G", std::nullopt},
        {"g", std::nullopt},
        {"1.0", std::nullopt},
        {"\xEF\xBC\x91", std::nullopt},  // FULLWIDTH DIGIT ONE
        {"\xD9\xA3", std::nullopt},      // ARABIC-INDIC DIGIT THREE
        {std::string_view("1\0", 2), std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(ParseHexCount(c.text), c.value) << '"' << c.text << '"';
}

TEST(Counts, ClassifyGivesTheColourOutcome) {
    // Text ParseHexCount refuses is NotANumber, including nine significant digits. Parsed values
    // outside 0..0xFFFF are OutOfRange, including those that read as negative.
    const std::pair<std::string_view, CountText> cases[] = {
        {"", CountText::NotANumber},          {"x", CountText::NotANumber},
        {"100000000", CountText::NotANumber}, {"0", CountText::InRange},
        {"FFFF", CountText::InRange},         {"0000FFFF", CountText::InRange},
        {"10000", CountText::OutOfRange},     {"FFFFFFFF", CountText::OutOfRange},
        {"80000000", CountText::OutOfRange},  {"7FFFFFFF", CountText::OutOfRange},
    };
    for (const auto& [text, outcome] : cases) EXPECT_EQ(ClassifyCountText(text), outcome) << text;
}

// What confirming a count edit stores: the text read, then clamped.
TEST(Counts, ConfirmedTextStoresTheClampedValue) {
    // FFFFFFFF reads as -1 and so clamps to 0, not to 0xFFFF.
    const std::pair<std::string_view, int32_t> cases[] = {
        {"12345", 0xFFFF}, {"FFFFFFFF", 0}, {"0000000000001", 1}, {"1", 1}, {"00FF0", 0xFF0},
    };
    for (const auto& [text, stored] : cases) {
        const auto value = ParseHexCount(text);
        ASSERT_TRUE(value.has_value()) << text;
        EXPECT_EQ(ClampCount(*value), stored) << text;
        // After clamping, every stored value formats to exactly four digits.
        EXPECT_EQ(FormatCount(ClampCount(*value)).size(), 4u);
    }
}

}  // namespace
}  // namespace calibration
