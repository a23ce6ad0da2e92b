// praxen-cal's argument readers: tables of good and bad values.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cli/Arguments.h"
#include "cli/Session.h"

namespace cli {
namespace {

// Channels run 0 to 15, since "16" and "0-16" are rejected below, and the parser returns them
// sorted: "8,0-1" yields {0, 1, 8}, and a one-channel range such as "3-3" is accepted.
TEST(Arguments, ChannelLists) {
    const std::pair<const char*, std::vector<uint32_t>> good[] = {
        {"0-15", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
        {"2,5", {2, 5}},
        {"0-3,8", {0, 1, 2, 3, 8}},
        {"8,0-1", {0, 1, 8}},
        {"15", {15}},
        {"3-3", {3}},
    };
    for (const auto& [text, channels] : good) EXPECT_EQ(ParseChannels(text), channels) << text;
    // Reversed ranges, empty items, signs, hex, a leading space and any channel named twice are
    // rejected, whether by repetition ("1,1") or by overlap ("0-3,2").
    for (const char* bad : {"", "16", "0-16", "3-1", "1,,2", "1,", "-1", "a", "1-2-3", " 1", "0x1",
                            "+1", "1,1", "0-3,2"}) {
        EXPECT_THROW(ParseChannels(bad), UsageError) << bad;
    }
    // The rejection message must name the option it came from, here "--channels".
    try {
        ParseChannels("0-99");
    } catch (const UsageError& e) {
        EXPECT_NE(std::string(e.what()).find("--channels"), std::string::npos);
    }
}

TEST(Arguments, RangesSlotsAndNumbers) {
    // Each range has an ASCII spelling ("pm10") and a symbol spelling ("±10V"), and both map to
    // the same caption.
    for (const auto& [text, caption] :
         std::vector<std::pair<const char*, const char*>>{{"±10V", "±10V"},
                                                          {"pm10", "±10V"},
                                                          {"0-10", "0-10V"},
                                                          {"0-10V", "0-10V"},
                                                          {"pm5", "±5V"},
                                                          {"±5V", "±5V"},
                                                          {"0-5", "0-5V"},
                                                          {"0-5V", "0-5V"}}) {
        EXPECT_STREQ(ParseRange(text).caption, caption) << text;
    }
    // Only exact spellings are taken: a bare number, a mix of the two forms ("pm10V") and upper
    // case are all rejected.
    for (const char* bad : {"10", "pm10V", "±10", "0-20", "PM10", ""})
        EXPECT_THROW(ParseRange(bad), UsageError) << bad;
    EXPECT_EQ(ParseSlot("0"), 0u);
    EXPECT_EQ(ParseSlot("31"), 31u);
    // Slots run 0 to 31 and must be plain decimal.
    for (const char* bad : {"32", "-1", "", "0x1", "1.0"}) EXPECT_THROW(ParseSlot(bad), UsageError);
    EXPECT_EQ(ParseTestPoints("1,10,50,90,99"), (std::vector<double>{1, 10, 50, 90, 99}));
    EXPECT_EQ(ParseTestPoints("0,12.5,100"), (std::vector<double>{0, 12.5, 100}));
    // Test points are percentages from 0 to 100. A decimal point needs digits on both sides, and
    // exponents and a percent sign are refused.
    for (const char* bad : {"", "101", "1,,2", "-1", "1e1", "50%", "nan", ".5", "5."})
        EXPECT_THROW(ParseTestPoints(bad), UsageError) << bad;
    EXPECT_DOUBLE_EQ(ParseNumber("--limit", "0.5", 0, 1000), 0.5);
    // "1e3" equals the top bound but is still rejected: exponent notation is not accepted at all.
    for (const char* bad : {"inf", "1e3", "+1", "1,5", "2000", ""})
        EXPECT_THROW(ParseNumber("--limit", bad, 0, 1000), UsageError) << bad;
    EXPECT_EQ(ParseWhole("--settle", "50", 0, 60000), 50u);
    EXPECT_THROW(ParseWhole("--settle", "60001", 0, 60000), UsageError);
}

// "0,1,2,…" with `count` points (percentages repeat past 100).
std::string CountedPoints(size_t count) {
    std::string text;
    // Taking i % 101 keeps every value within 0 to 100, so only the count can fail. For example,
    // 102 points end "…,100,0".
    for (size_t i = 0; i < count; ++i) text += (i ? "," : "") + std::to_string(i % 101);
    return text;
}

TEST(Arguments, TestPointsAreAtMost101) {
    const std::pair<size_t, bool> cases[] = {{1, true},    {100, true},   {101, true},
                                             {102, false}, {1000, false}, {10000, false}};
    for (const auto& [count, taken] : cases) {
        const std::string text = CountedPoints(count);
        if (taken) {
            EXPECT_EQ(ParseTestPoints(text).size(), count);
            continue;
        }
        try {
            ParseTestPoints(text);
            ADD_FAILURE() << count << " points were taken";
        } catch (const UsageError& e) {
            // The message quotes how many points were given.
            EXPECT_EQ(std::string(e.what()),
                      "--test-points: " + std::to_string(count) + " points; at most 101 are taken");
        }
    }
}

}  // namespace
}  // namespace cli

TEST(Session, TheProgressLineFitsTheTerminal) {
    const std::string line = "[####    ] channel 12 (13/16): fitting, about 0m41s left";
    const struct {
        size_t width;
        std::string fitted;
    } cases[] = {
        {80, line},
        {line.size() + 1, line},
        {line.size(), line.substr(0, line.size() - 2) + "~"},
        {20, line.substr(0, 18) + "~"},
        {1, line},  // no width to speak of: the line as it is
    };
    for (const auto& c : cases) {
        const std::string fitted = cli::FitToWidth(line, c.width);
        EXPECT_EQ(fitted, c.fitted) << c.width;
        // Every fitted line is shorter than the width, keeping the last column free. Width 1 is
        // excluded because the line comes back unchanged.
        if (c.width >= 2) {
            EXPECT_LT(fitted.size(), c.width);
        }
    }
}
