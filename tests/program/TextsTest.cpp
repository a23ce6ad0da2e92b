/*
 * GoogleTest checks of the program's text builders and of MessageFontSize. Most tests compare
 * exact strings. Others look for fragments in order, or count lines after splitting on CR LF. The
 * two helpers check the texts' line-break convention: they break only at CR LF and flag any CR or
 * LF that stands alone. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "program/FontSize.h"
#include "program/Texts.h"

namespace program {
namespace {

// The texts are UTF-8, so these byte sequences are compared as plain bytes.
constexpr const char* kBullet = "\xE2\x80\xA2";  // U+2022
constexpr const char* kPlusMinus = "\xC2\xB1";   // U+00B1

// Splits only at "\r\n", so a lone "\n" stays inside a line. The part after the last break is
// always kept: "a\r\n" gives {"a", ""}, and empty text gives {""}.
std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t at; (at = text.find("\r\n", start)) != std::string::npos; start = at + 2) {
        lines.push_back(text.substr(start, at - start));
    }
    lines.push_back(text.substr(start));
    return lines;
}

// Flags an LF not preceded by CR, or a CR not followed by LF, including one at the very start or
// end. For example, "a\r" returns true.
bool HasBareLineBreak(const std::string& text) {
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) return true;
        if (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n')) return true;
    }
    return false;
}

// Only a count of 1 drops the "s"; 0 and negative counts keep it.
TEST(Texts, PluralSuffix) {
    const std::pair<int32_t, const char*> cases[] = {
        {1, ""}, {0, "s"}, {2, "s"}, {16, "s"}, {-1, "s"}};
    for (const auto& [count, suffix] : cases) EXPECT_EQ(PluralSuffix(count), suffix) << count;
}

TEST(Texts, InstructionsAreTenLinesWithTheirCharacters) {
    const std::string text = InstructionsText();
    EXPECT_FALSE(HasBareLineBreak(text));
    const std::vector<std::string> lines = SplitLines(text);
    ASSERT_EQ(lines.size(), 10u);
    for (const size_t empty : {1u, 6u, 8u}) EXPECT_EQ(lines[empty], "") << empty;
    EXPECT_EQ(lines[0],
              "Select a DAC. Select a level to set that DAC to its minimum, middle, or maximum "
              "value, and measure the error.");
    EXPECT_EQ(lines[3], std::string(kBullet) + " A few counts at a time with the " + kPlusMinus +
                            " buttons.");
    EXPECT_EQ(lines[4], std::string(kBullet) + " By typing new count values.");
    // The bullet is three bytes in UTF-8, so the first three bytes of the line must be exactly the
    // bullet.
    EXPECT_EQ(lines[5].substr(0, 3), kBullet);
    EXPECT_NE(lines[5].find("type in \"-15\" and click Correct mV Error."), std::string::npos);
    EXPECT_EQ(lines[9], "Click \"Write All Cal To Device\", and wait(about 15 seconds per DAC).");
}

TEST(Texts, ChannelMemoIsTwoParagraphs) {
    const std::string text = ChannelMemoText();
    EXPECT_FALSE(HasBareLineBreak(text));
    const std::vector<std::string> lines = SplitLines(text);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1], "");
    EXPECT_TRUE(lines[0].starts_with("You can check only one channel this time,"));
    EXPECT_TRUE(lines[0].ends_with("calibrate them all at once."));
    EXPECT_TRUE(lines[2].starts_with("This program will remove the calibration"));
    EXPECT_TRUE(lines[2].ends_with("the channels will be left uncalibrated."));
}

// Channels 10 to 15 put their hex digit, in parentheses, as the accelerator, since the caption's
// own first digit repeats.
TEST(Texts, ChannelCaptionsCarryTheirAccelerator) {
    const char* expected[16] = {"Ch &0",      "Ch &1",      "Ch &2",      "Ch &3",
                                "Ch &4",      "Ch &5",      "Ch &6",      "Ch &7",
                                "Ch &8",      "Ch &9",      "Ch 10 (&A)", "Ch 11 (&B)",
                                "Ch 12 (&C)", "Ch 13 (&D)", "Ch 14 (&E)", "Ch 15 (&F)"};
    for (int32_t n = 0; n < 16; ++n) EXPECT_EQ(ChannelCheckCaption(n), expected[n]) << n;
}

TEST(Texts, RangeChoicesAreConsistent) {
    ASSERT_EQ(kRangeChoices.size(), 4u);
    const char* captions[] = {
        "\xC2\xB1"
        "10V",
        "0-10V",
        "\xC2\xB1"
        "5V",
        "0-5V"};
    for (size_t row = 0; row < kRangeChoices.size(); ++row) {
        const RangeChoice& c = kRangeChoices[row];
        EXPECT_STREQ(c.range->caption, captions[row]);
        // The rows are 32 pixels apart, starting at 8: 8, 40, 72, 104. Their modal results run
        // from 4 to 7.
        EXPECT_EQ(c.top, 8 + 32 * static_cast<int32_t>(row));  // one button under the other
        EXPECT_EQ(c.modalResult, 4 + static_cast<int32_t>(row));
        // The Max caption names the top of the range: +span/2 when bipolar, +span otherwise.
        const int32_t top = c.range->bipolar ? c.range->spanVolts / 2 : c.range->spanVolts;
        EXPECT_EQ(std::string(c.levelCaptions[0]), "Max (+" + std::to_string(top) + "V)");
        EXPECT_STREQ(c.levelCaptions[2], c.range->bipolar
                                             ? ("Min (-" + std::to_string(top) + "V)").c_str()
                                             : "Min (0V)");
    }
    EXPECT_EQ(kRangeChoices[0].range->spanVolts, 20);
    EXPECT_STREQ(kRangeChoices[0].levelCaptions[1], "Mid (0V)");
    EXPECT_STREQ(kRangeChoices[1].levelCaptions[1], "Mid (+5V)");
    EXPECT_STREQ(kRangeChoices[2].levelCaptions[1], "Mid (0V)");
    EXPECT_STREQ(kRangeChoices[3].levelCaptions[1], "Mid (+2.5V)");
    EXPECT_EQ(kRangeChoices[3].range->spanVolts, 5);
}

TEST(Texts, EstimateShowsTheTimeOfDayAhead) {
    constexpr int64_t kHour = 3600000, kMinute = 60000, kSecond = 1000;
    constexpr int64_t kDay = 24 * kHour;
    struct Case {
        int64_t ms;
        int32_t quarters;
        const char* text;
    };
    // Quarter-seconds are added to a time of day in ms, wrapped into one day, and cut to whole
    // seconds. For example, 10 h plus 54 quarters is 13.5 s, shown as 10:00:13. 23:59:58 plus 28
    // quarters (7 s) wraps to 0:00:05, and 2 s minus 20 quarters is −3 s, shown as 23:59:57.
    const Case cases[] = {
        {0, 0, "Estimated Done: 0:00:00"},
        {9 * kHour + 5 * kMinute + 3 * kSecond + 999, 0, "Estimated Done: 9:05:03"},
        {10 * kHour, 20, "Estimated Done: 10:00:05"},
        {10 * kHour, 54, "Estimated Done: 10:00:13"},  // 13.5 s, the half dropped
        {10 * kHour + 600, 54, "Estimated Done: 10:00:14"},
        {23 * kHour + 59 * kMinute + 58 * kSecond, 28, "Estimated Done: 0:00:05"},
        {23 * kHour + 59 * kMinute + 59 * kSecond + 999, 0, "Estimated Done: 23:59:59"},
        {2 * kSecond, -20, "Estimated Done: 23:59:57"},
        {kDay + kSecond, 0, "Estimated Done: 0:00:01"},
        {-kSecond, 0, "Estimated Done: 23:59:59"},
        {12 * kHour, kQuarterSecondsPerDay, "Estimated Done: 12:00:00"},
        // 2^31 - 1 quarters = 536,870,911,750 ms, 67,711,750 ms past a midnight.
        {0, 2147483647, "Estimated Done: 18:48:31"},
        // -2^31 quarters = -536,870,912,000 ms, 18,688,000 ms past a midnight.
        {0, -2147483647 - 1, "Estimated Done: 5:11:28"},
    };
    for (const Case& c : cases) EXPECT_EQ(EstimateText(c.ms, c.quarters), c.text) << c.ms;
}

TEST(Texts, CalWrittenSummary) {
    // The count, then "DAC" or "DACs", a CR LF, and the channels separated by comma and space.
    EXPECT_EQ(CalWrittenText({0, 1, 5}), "Cal written to 3 DACs:\r\n0, 1, 5");
    EXPECT_EQ(CalWrittenText({7}), "Cal written to 1 DAC:\r\n7");
    std::vector<int32_t> all;
    std::string list;
    for (int32_t n = 0; n < 16; ++n) {
        all.push_back(n);
        list += (n ? ", " : "") + std::to_string(n);
    }
    EXPECT_EQ(CalWrittenText(all), "Cal written to 16 DACs:\r\n" + list);
}

TEST(Texts, PartlyFailedWriteNamesWhatHappened) {
    const std::string text =
        CalWritePartlyFailedText({0, 5}, {StatusFailure(3, 0x1F), StatusFailure(12, 0xC0000005)});
    EXPECT_FALSE(HasBareLineBreak(text));
    EXPECT_TRUE(text.starts_with("Cal written to 2 DACs:\r\n0, 5\r\n")) << text;
    EXPECT_NE(text.find("3: status 0x0000001F"), std::string::npos) << text;
    EXPECT_NE(text.find("12: status 0xC0000005"), std::string::npos) << text;
    // Two written and two failed channels make "2 DACs" appear twice, so the first and last finds
    // differ.
    EXPECT_NE(text.find("2 DACs"), text.rfind("2 DACs"));  // written and failed are both counted
    EXPECT_TRUE(text.ends_with("click \"Write All Cal To Device\" again.")) << text;

    // With nothing written, the "Cal written to" part is left out and only the failure is counted.
    const std::string none = CalWritePartlyFailedText({}, {StatusFailure(4, 1)});
    EXPECT_EQ(none.find("Cal written to"), std::string::npos) << none;
    EXPECT_NE(none.find("1 DAC:"), std::string::npos) << none;
    EXPECT_NE(none.find("4: status 0x00000001"), std::string::npos) << none;
}

TEST(Texts, ClearFailedSaysTheOldCalibrationStays) {
    const std::string text = ClearFailedText({{2, 0x1F}, {5, 0x10}});
    EXPECT_FALSE(HasBareLineBreak(text));
    EXPECT_NE(text.find("2 DACs"), std::string::npos) << text;
    EXPECT_NE(text.find("2: status 0x0000001F"), std::string::npos) << text;
    EXPECT_NE(text.find("5: status 0x00000010"), std::string::npos) << text;
    EXPECT_NE(text.find("still carry their old calibration"), std::string::npos) << text;
    EXPECT_NE(text.find("trimming them through it"), std::string::npos) << text;
    // With a single channel the count is singular: "1 DAC" followed by a space.
    EXPECT_NE(ClearFailedText({{9, 2}}).find("1 DAC "), std::string::npos);
}

// Only the points that fell back to their defaults are named: the edits show the others as
// they were read.
TEST(Texts, UnreadEndPointsNameOnlyTheDefaultsInUse) {
    const std::string both = "The default points 0248 (low) and FE31 (high) are in use for ";
    const std::string low = "The default low point 0248 is in use for ";
    const std::string high = "The default high point FE31 is in use for ";
    struct Case {
        std::vector<UnreadEndPoints> failed;
        std::string told;  // the last paragraph
    };
    // The two flags mark which end point fell back: the first for low, the second for high, as the
    // case names show.
    const UnreadEndPoints highOf3{StatusFailure(3, 0x1F), false, true};
    const UnreadEndPoints lowOf5{StatusFailure(5, 0x1F), true, false};
    const UnreadEndPoints bothOf7{StatusFailure(7, 0x1F), true, true};
    const UnreadEndPoints highOf9{StatusFailure(9, 0x1F), false, true};
    const Case cases[] = {
        {{highOf3}, high + "it."},
        {{lowOf5}, low + "it."},
        {{bothOf7}, both + "it."},
        {{highOf3, highOf9}, high + "them."},
        {{highOf3, lowOf5, bothOf7, highOf9},
         both + "DAC 7; the default low point 0248 is in use for DAC 5; the default high point "
                "FE31 is in use for DACs 3, 9."},
    };
    for (const Case& c : cases) {
        const std::string text = EndPointsUnreadText(c.failed);
        EXPECT_FALSE(HasBareLineBreak(text));
        const std::vector<std::string> lines = SplitLines(text);
        // A heading, one line per failed channel, a blank line and the last paragraph give failed
        // + 3 lines.
        ASSERT_EQ(lines.size(), c.failed.size() + 3) << text;
        EXPECT_EQ(lines.front(), "The present end points of " + std::to_string(c.failed.size()) +
                                     (c.failed.size() == 1 ? " DAC" : " DACs") +
                                     " could not be read:");
        for (size_t i = 0; i < c.failed.size(); ++i)
            EXPECT_EQ(lines[i + 1], "DAC " + std::to_string(c.failed[i].failure.channel) + ": " +
                                        c.failed[i].failure.reason);
        // One group says "it." or "them.". When several groups occur, each names its DACs, in the
        // order both, low, high.
        EXPECT_EQ(lines.back(), c.told);
    }
}

TEST(FontSize, ThreeQuartersOfTheHeightHalvesToEven) {
    // The result is three quarters of the negated height, with halves rounded to even: −14 gives
    // 10.5, so 10; −18 gives 13.5, so 14; −10 gives 7.5, so 8. A positive height gives a negative
    // size, and −2^31 must yield 1610612736 without overflow.
    const std::pair<int32_t, int32_t> cases[] = {
        {-11, 8},  {-12, 9},  {-13, 10},
        {-14, 10}, {-15, 11}, {-16, 12},
        {-18, 14}, {16, -12}, {0, 0},
        {-2, 2},   {2, -2},   {-6, 4},
        {6, -4},   {-10, 8},  {-2147483647 - 1, 1610612736},  // no overflow at the extreme
    };
    for (const auto& [height, size] : cases) EXPECT_EQ(MessageFontSize(height), size) << height;
}

TEST(Texts, TheCloseQuestionNamesTheRestoreCommand) {
    // With no folder and no backed-up channels, only the question remains.
    EXPECT_EQ(LeaveUncalibratedText({5}, "", "", {}), "Leave DAC 5 without calibration?");
    const std::string text = LeaveUncalibratedText({2, 5}, "/s/it's", "--simulate", {2, 5});
    EXPECT_TRUE(text.starts_with("Leave DACs 2, 5 without calibration?\r\n\r\n")) << text;
    // The folder is single-quoted, and its own quote becomes '\'' so that a shell reads it back as
    // it was. The option comes before the folder.
    EXPECT_TRUE(text.ends_with("praxen-cal restore --simulate '/s/it'\\''s'")) << text;
}

TEST(Texts, TheCloseQuestionNamesOnlyTheChannelsThatHaveABackup) {
    const struct {
        std::vector<int32_t> channels;
        std::set<int32_t> backedUp;
        std::vector<std::string> parts;  // in this order
    } cases[] = {
        {{2, 5, 7},
         {2, 7},
         {"Leave DACs 2, 5, 7 without calibration?",
          "The calibration of DACs 2, 7 before this run is backed up in:\r\n/b",
          "praxen-cal restore --channels 2,7 '/b'", "DAC 5 has no backup."}},
        {{2, 5}, {}, {"Leave DACs 2, 5 without calibration?\r\n\r\nDACs 2, 5 have no backup."}},
    };
    for (const auto& c : cases) {
        const std::string text = LeaveUncalibratedText(c.channels, "/b", "", c.backedUp);
        // Each part is searched from where the previous one was found, so the parts must appear in
        // the listed order.
        size_t at = 0;
        for (const std::string& part : c.parts) {
            at = text.find(part, at);
            EXPECT_NE(at, std::string::npos) << part << " in " << text;
        }
        // "restore" appears exactly when at least one channel has a backup. Channels without one
        // are named after the command.
        EXPECT_EQ(text.find("restore") == std::string::npos, c.backedUp.empty()) << text;
    }
}

TEST(Texts, TheDacListsNotes) {
    using Step = DacState::Step;
    // Readings are shown to two decimals. A Verified state shows pass or fail from its flag, not
    // from the value: 1.3 with false gives "fail 1.30".
    const std::pair<DacState, const char*> cases[] = {
        {{Step::SetUp, 0, false}, "set up"},
        {{Step::Trimmed, 0, false}, "trimmed"},
        {{Step::TrimmedFromMeter, 0.044, false}, "meter 0.04"},
        {{Step::Written, 0, false}, "written"},
        {{Step::Verified, 0.215, true}, "pass 0.21"},
        {{Step::Verified, 1.3, false}, "fail 1.30"},
        {{Step::Failed, 0, false}, "failed"},
    };
    for (const auto& [state, text] : cases) EXPECT_EQ(DacStateText(state), text) << text;
}

TEST(Texts, TheMeterWindowSaysWhatItReads) {
    // Each case compares a built text exactly. The flag switches between a raw code and its table
    // entry or nominal voltage, and the trim point names Min or Max by the code it was given.
    const std::pair<std::string, std::string> cases[] = {
        {OutputText(1, 1, 0x80AB, false), "DAC 1 at Mid, raw code 80AB"},
        {OutputText(1, 1, 0x80AB, true), "DAC 1 at Mid: its table's entry for code 80AB"},
        {NominalText(0.052338, 0x80AB, false), "+0.052338 V"},
        {NominalText(0.052338, 0x80AB, true), "+0.052338 V, the nominal voltage of code 80AB"},
        {TrimmingText(5, 1, 3), "Trimming DAC 5 automatically (2 of 3); Esc stops after DAC 5."},
        {StoppingText(5), "Stopping after DAC 5…"},
        {TrimPointText(5, 0x0248), "DAC 5 being trimmed, raw code 0248 (near Min)"},
        {TrimPointText(5, 0xFE31), "DAC 5 being trimmed, raw code FE31 (near Max)"},
        {TrimmedText({0, 5}, true, false),
         "Trimmed automatically: DACs 0, 5. Stopped before the next DAC."},
        {TrimmedText({}, false, true), "No DAC was trimmed. Stopped: the leads were not moved."},
        {MeterLostText("READ?: closed"), "the connection to the meter is lost (READ?: closed)"},
        {MeterLostText(""), "the connection to the meter is lost"},
        {LevelErrorText(-0.656), "-0.66 counts"},
        {AsLeftVerdictText(3, 0.214, 5, true, 1),
         "DAC 3 as left: worst error 0.21 counts at 5 points, within the limit of 1 count."},
        {AsLeftVerdictText(3, 1.5, 5, false, 0.5),
         "DAC 3 as left: worst error 1.50 counts at 5 points, beyond the limit of 0.5 count."},
        {WroteOneText(4, ""), "Cal written to 1 DAC:\r\n4"},
        {WriteOneCaption(4), "Write DAC 4"},
        {RevertCaption(-1), "Revert DAC"},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(text, expected);
}

TEST(Texts, TheRecoverySaysItsForOneDac) {
    // One channel takes "DAC" and "its"; several take "DACs" and "their".
    EXPECT_EQ(RecoveryQuestionText(0, {3}),
              "The last run on the board in slot 0 ended before it was done: DAC 3 may be "
              "without calibration. Upload its backup now?");
    EXPECT_EQ(RecoveryQuestionText(2, {1, 2}),
              "The last run on the board in slot 2 ended before it was done: DACs 1, 2 may be "
              "without calibration. Upload their backup now?");
    EXPECT_EQ(RecoveredText(0, {3}),
              "The backup of DAC 3 was uploaded to the board in slot 0: its calibration is as "
              "it was before the run that ended.");
}

}  // namespace
}  // namespace program
