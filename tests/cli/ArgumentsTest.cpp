// praxen-cal's argument readers and its run record: tables of good and bad values, and a
// record that renders the same after a round trip through RUN.json.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/Arguments.h"
#include "cli/RunRecord.h"
#include "cli/Session.h"

namespace cli {
namespace {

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
    for (const char* bad : {"", "16", "0-16", "3-1", "1,,2", "1,", "-1", "a", "1-2-3", " 1", "0x1",
                            "+1", "1,1", "0-3,2"}) {
        EXPECT_THROW(ParseChannels(bad), UsageError) << bad;
    }
    try {
        ParseChannels("0-99");
    } catch (const UsageError& e) {
        EXPECT_NE(std::string(e.what()).find("--channels"), std::string::npos);
    }
}

TEST(Arguments, RangesSlotsAndNumbers) {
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
    for (const char* bad : {"10", "pm10V", "±10", "0-20", "PM10", ""})
        EXPECT_THROW(ParseRange(bad), UsageError) << bad;
    EXPECT_EQ(ParseSlot("0"), 0u);
    EXPECT_EQ(ParseSlot("31"), 31u);
    for (const char* bad : {"32", "-1", "", "0x1", "1.0"}) EXPECT_THROW(ParseSlot(bad), UsageError);
    EXPECT_EQ(ParseTestPoints("1,10,50,90,99"), (std::vector<double>{1, 10, 50, 90, 99}));
    EXPECT_EQ(ParseTestPoints("0,12.5,100"), (std::vector<double>{0, 12.5, 100}));
    for (const char* bad : {"", "101", "1,,2", "-1", "1e1", "50%", "nan", ".5", "5."})
        EXPECT_THROW(ParseTestPoints(bad), UsageError) << bad;
    EXPECT_DOUBLE_EQ(ParseNumber("--limit", "0.5", 0, 1000), 0.5);
    for (const char* bad : {"inf", "1e3", "+1", "1,5", "2000", ""})
        EXPECT_THROW(ParseNumber("--limit", bad, 0, 1000), UsageError) << bad;
    EXPECT_EQ(ParseWhole("--settle", "50", 0, 60000), 50u);
    EXPECT_THROW(ParseWhole("--settle", "60001", 0, 60000), UsageError);
}

// "0,1,2,…" with `count` points (percentages repeat past 100).
std::string CountedPoints(size_t count) {
    std::string text;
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
            EXPECT_EQ(std::string(e.what()),
                      "--test-points: " + std::to_string(count) + " points; at most 101 are taken");
        }
    }
}

Run SampleRun(bool accuracyKnown) {
    Run run;
    run.command = "auto";
    run.toolVersion = "1.0.0";
    run.slot = 2;
    run.productId = 0x8074;
    run.boardName = "Bench <B>";
    run.range = "0-10V";
    run.meter.resource = "tcp:127.0.0.1:5025";
    run.meter.idn = "PRAXEN,SIM-DMM 34401A-style,0,1.0";
    run.meter.rangeVolts = 10;
    run.meter.nplcAdjust = 1;
    run.meter.nplcVerify = 10;
    run.meter.impedance = "unknown";
    if (accuracyKnown) {
        run.meter.accuracyPpmReading = 15;
        run.meter.accuracyPpmRange = 4;
    }
    run.settlingMs = 50;
    run.limitCounts = 1;
    run.testPoints = {1, 50, 99};
    run.temperatureC = 23.5;
    RunChannel c;
    c.channel = 5;
    c.action = "restored";
    c.note = "the meter went away";
    c.sha256Before = c.sha256After = std::string(64, 'a');
    run.channels.push_back(c);
    run.points.push_back({"as-found", 5, 655, 0.09995, 0.10012, 0.00017, 1.114, 1, false, false});
    run.points.push_back({"as-found", 5, 0, 0, 0.0001, 0.0001, 0.655, 1, true, true});
    return run;
}

TEST(RunRecord, RoundTripRendersTheSame) {
    const cli::Run run = SampleRun(false);
    const std::string json = ToJson(run);
    EXPECT_NE(json.find("\"format\": \"praxen-abscal-run\""), std::string::npos);
    const cli::Run back = FromJson(json);
    EXPECT_EQ(ToJson(back), json);
    EXPECT_EQ(ToHtml(back), ToHtml(run));
    EXPECT_EQ(ToCsv(back),
              "phase,channel,code,nominal_V,measured_V,error_V,error_counts,limit_counts,pass\n"
              "as-found,5,655,0.099950,0.100120,0.000170,1.114,1.000,fail\n"
              "as-found,5,0,0.000000,0.000100,0.000100,0.655,1.000,info\n");
    EXPECT_THROW(FromJson("{\"format\": \"praxen-abscal-backup\", \"version\": 1}"),
                 std::runtime_error);
    EXPECT_THROW(FromJson("not json"), std::runtime_error);
}

// The report says what the meter's row knows and no more.
TEST(RunRecord, ReportStatesAccuracyOnlyWhereKnown) {
    const std::string unknown = ToHtml(SampleRun(false));
    EXPECT_NE(unknown.find("unknown"), std::string::npos);
    EXPECT_EQ(unknown.find(" : 1"), std::string::npos);             // no ratio claimed
    EXPECT_NE(unknown.find("Bench &lt;B&gt;"), std::string::npos);  // escaped
    EXPECT_NE(unknown.find("<svg"), std::string::npos);
    EXPECT_EQ(unknown.find("<script"), std::string::npos);
    EXPECT_EQ(unknown.find("http://"), unknown.find("http://www.w3.org/2000/svg"));  // no link out
    const std::string known = ToHtml(SampleRun(true));
    // 15 ppm of 10 V + 4 ppm of the 10 V range = 190 uV; one count of 0-10V is 152.6 uV.
    EXPECT_NE(known.find("±190.0 µV"), std::string::npos);
    EXPECT_NE(known.find("ratio 0.8 : 1"), std::string::npos);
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
        if (c.width >= 2) {
            EXPECT_LT(fitted.size(), c.width);
        }
    }
}
