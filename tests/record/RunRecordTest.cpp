// The run record: a record that renders the same after a round trip through RUN.json, a
// version 1 record rendered as before, and a report that claims only what is known.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "record/Certificate.h"
#include "record/Errors.h"
#include "record/RunRecord.h"

namespace record {
namespace {

Run SampleRun(bool accuracyKnown) {
    Run run;
    run.version = 2;  // the report of versions 1 and 2; version 3 has CertificateTest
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
    run.started = "2026-12-17T08:00:00Z";
    run.ended = "2026-12-17T08:02:00Z";
    RunChannel c;
    c.channel = 5;
    c.action = "restored";
    c.note = "the meter went away";
    c.sha256Before = c.sha256After = std::string(64, 'a');
    run.channels.push_back(c);
    run.points.push_back({"as-found",
                          5,
                          655,
                          0.09995,
                          0.10012,
                          0.00017,
                          1.114,
                          1,
                          false,
                          "conditional fail",
                          4,
                          3e-6,
                          190e-6,
                          0.8,
                          {{"meter accuracy (1 year)", "B, rectangular", 150e-6, 1.7, 88e-6}}});
    run.points.push_back({"as-found", 5, 0, 0, 0.0001, 0.0001, 0.655, 1, true, "information"});
    return run;
}

TEST(RunRecord, RoundTripRendersTheSame) {
    const record::Run run = SampleRun(false);
    const std::string json = ToJson(run);
    EXPECT_NE(json.find("\"format\": \"praxen-abscal-run\""), std::string::npos);
    const record::Run back = FromJson(json);
    EXPECT_EQ(ToJson(back), json);
    EXPECT_EQ(ToHtml(back), ToHtml(run));
    // Version 2 adds the verdict, the readings, their s, U and the TUR to each row.
    EXPECT_EQ(ToCsv(back),
              "phase,channel,code,nominal_V,measured_V,error_V,error_counts,limit_counts,"
              "verdict,readings,stddev_V,U_V,tur\n"
              "as-found,5,655,0.099950,0.100120,0.000170,1.114,1.000,conditional fail,4,"
              "0.000003000,0.000190000,0.80\n"
              "as-found,5,0,0.000000,0.000100,0.000100,0.655,1.000,information,0,"
              "0.000000000,,\n");
    // An information point carries no pass, only its verdict.
    const size_t info = json.find("\"verdict\": \"information\"");
    ASSERT_NE(info, std::string::npos);
    const size_t start = json.rfind('{', info);
    EXPECT_EQ(json.substr(start, json.find('}', info) - start).find("\"pass\""), std::string::npos);
    EXPECT_THROW(FromJson("{\"format\": \"praxen-abscal-backup\", \"version\": 1}"),
                 std::runtime_error);
    EXPECT_THROW(FromJson("not json"), std::runtime_error);
}

// A version 1 record, written by the tool before verdicts had uncertainties, is read and
// RUN.csv's verdict column carries each of the six verdicts as it stands, in a row as wide
// as the header, and no column tells a conditional verdict as a plain one.
TEST(RunRecord, TheCsvCarriesEveryVerdict) {
    const char* verdicts[] = {"pass",       "fail",       "conditional pass", "conditional fail",
                              "not stated", "information"};
    const auto fields = [](const std::string& line) {
        std::vector<std::string> out{""};
        for (char c : line) {
            if (c == ',')
                out.emplace_back();
            else
                out.back() += c;
        }
        return out;
    };
    for (const int version : {2, 3}) {
        record::Run run = SampleRun(true);
        run.version = version;
        run.points.clear();
        for (const char* verdict : verdicts) {
            RunPoint p;
            p.phase = "as-left";
            p.verdict = verdict;
            p.information = std::string(verdict) == "information";
            run.points.push_back(p);
        }
        const std::string csv = ToCsv(run);
        std::vector<std::string> lines;
        for (size_t at = 0, end; (end = csv.find('\n', at)) != std::string::npos; at = end + 1)
            lines.push_back(csv.substr(at, end - at));
        ASSERT_EQ(lines.size(), std::size(verdicts) + 1) << csv;
        const std::vector<std::string> header = fields(lines[0]);
        EXPECT_EQ(header.size(), version >= 3 ? 20u : 13u) << lines[0];
        const auto column = std::find(header.begin(), header.end(), "verdict") - header.begin();
        ASSERT_LT(static_cast<size_t>(column), header.size()) << lines[0];
        for (size_t i = 0; i < std::size(verdicts); ++i) {
            const std::vector<std::string> row = fields(lines[i + 1]);
            ASSERT_EQ(row.size(), header.size()) << lines[i + 1];
            EXPECT_EQ(row[static_cast<size_t>(column)], verdicts[i]) << lines[i + 1];
            for (size_t f = 0; f < row.size(); ++f) {
                if (f == static_cast<size_t>(column)) continue;
                EXPECT_TRUE(row[f] != "pass" && row[f] != "fail")
                    << header[f] << " says " << row[f] << " for " << verdicts[i];
            }
        }
    }
}

// rendered exactly as that tool rendered it.
TEST(RunRecord, AVersionOneRecordRendersAsBefore) {
    auto read = [](const char* name) {
        std::ifstream in(std::string(PRAXEN_TEST_DATA) + "/" + name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const record::Run v1 = FromJson(read("run-v1.json"));
    EXPECT_EQ(v1.version, 1);
    ASSERT_FALSE(v1.points.empty());
    EXPECT_EQ(ToHtml(v1), read("run-v1.html"));
    for (const RunPoint& p : v1.points)
        EXPECT_EQ(p.verdict, p.information                   ? "information"
                             : std::fabs(p.errorCounts) <= 1 ? "pass"
                                                             : "fail");
    // Written again, it stays a version 1 record.
    EXPECT_EQ(FromJson(ToJson(v1)).version, 1);
}

// The report says what the meter's row knows and no more.
TEST(RunRecord, ReportStatesAccuracyOnlyWhereKnown) {
    record::Run v1 = SampleRun(false);
    v1.version = 1;
    const std::string unknown = ToHtml(v1);
    EXPECT_NE(unknown.find("unknown"), std::string::npos);
    EXPECT_EQ(unknown.find(" : 1"), std::string::npos);             // no ratio claimed
    EXPECT_NE(unknown.find("Bench &lt;B&gt;"), std::string::npos);  // escaped
    EXPECT_NE(unknown.find("<svg"), std::string::npos);
    EXPECT_EQ(unknown.find("<script"), std::string::npos);
    EXPECT_EQ(unknown.find("http://"), unknown.find("http://www.w3.org/2000/svg"));  // no link out
    record::Run knownRun = SampleRun(true);
    knownRun.version = 1;
    const std::string known = ToHtml(knownRun);
    // 15 ppm of 10 V + 4 ppm of the 10 V range = 190 uV; one count of 0-10V is 152.6 uV.
    EXPECT_NE(known.find("±190.0 µV"), std::string::npos);
    EXPECT_NE(known.find("ratio 0.8 : 1"), std::string::npos);
    // Version 2 states U and the ratio per point, the rule and its risk, and what is unknown.
    record::Run v2 = SampleRun(false);
    v2.decisionRule = "guarded";
    v2.meter.accuracyNotStated = "the row gives no accuracy";
    const std::string html = ToHtml(v2);
    EXPECT_NE(html.find("not stated</span>: the row gives no accuracy"), std::string::npos);
    EXPECT_NE(html.find("guarded acceptance"), std::string::npos);
    EXPECT_NE(html.find("part of the error measured, not of its uncertainty"), std::string::npos);
    EXPECT_NE(html.find("<td>1.245</td><td>0.8 : 1</td><td><span class=fail>conditional fail"),
              std::string::npos);
    EXPECT_EQ(html.find(" : 1 against the limit"), std::string::npos);
}

// One reader, strict: each record it cannot read is refused with a sentence that names the
// field, never a number parsed halfway or a version taken that it does not know.
TEST(RunRecord, TheReaderNamesTheFieldItRefuses) {
    const std::string good = ToJson(SampleRun(false));
    auto with = [&good](const std::string& from, const std::string& to) {
        std::string json = good;
        const size_t at = json.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return at == std::string::npos ? json : json.replace(at, from.size(), to);
    };
    const std::pair<std::string, const char*> cases[] = {
        {with("\"version\": 2", "\"version\": 4"),
         "version: 4 is no run record version this build reads (1 to 3)"},
        {with("\"version\": 2", "\"version\": 0"), "version: 0 is no run record version"},
        {with("\"version\": 2", "\"version\": 2.5"), "version: 2.5 is no run record version"},
        {with("\"version\": 2", "\"version\": \"2\""), "version: none is no run record version"},
        {with("\"0x8074\"", "\"8074\""), "board.productId: \"8074\" is no product ID"},
        {with("\"0x8074\"", "\"0x80g4\""), "board.productId: \"0x80g4\" is no product ID"},
        {with("\"0x8074\"", "\"0x\""), "board.productId: \"0x\" is no product ID"},
        {with("\"0x8074\"", "\"0x123456789\""), "board.productId: \"0x123456789\""},
        {with("\"0x8074\"", "\"-0x1\""), "board.productId: \"-0x1\""},
        {with("\"praxen-abscal-run\"", "\"praxen-abscal-backup\""), "not a run record"},
        {"not json", "not JSON"},
    };
    for (const auto& [json, why] : cases) {
        try {
            FromJson(json);
            ADD_FAILURE() << "read: " << why;
        } catch (const RecordError& e) {
            EXPECT_NE(std::string(e.what()).find(why), std::string::npos) << e.what();
        }
    }
    EXPECT_EQ(FromJson(with("\"0x8074\"", "\"0x80aB\"")).productId, 0x80ABu);
}

// The phases have one spelling: a record that wrote "as found" and "as left" reads as the
// tool writes them now.
TEST(RunRecord, ThePhasesHaveOneSpelling) {
    const std::string good = ToJson(SampleRun(false));
    std::string old = good;
    for (size_t at = old.find("\"as-found\""); at != std::string::npos;
         at = old.find("\"as-found\"", at))
        old.replace(at, 10, "\"as found\"");
    const record::Run back = FromJson(old);
    ASSERT_FALSE(back.points.empty());
    for (const RunPoint& p : back.points) EXPECT_EQ(p.phase, kAsFound);
    EXPECT_EQ(ToJson(back), good);
}

// A record without an end is an unfinished run's (killed, or still going): its report says
// so in its title and its result, and never that it passed.
TEST(RunRecord, ARecordWithoutAnEndIsAnUnfinishedRunsReport) {
    for (const int version : {1, 2}) {
        SCOPED_TRACE(version);
        record::Run run = SampleRun(false);
        run.version = version;
        run.channels[0].passed = true;
        run.channels[0].verdict = "pass";
        run.points[0].verdict = "pass";
        EXPECT_TRUE(run.Passed());
        EXPECT_NE(ToHtml(run).find("Result: <span class=pass>pass"), std::string::npos);
        run.ended.clear();
        EXPECT_FALSE(run.Finished());
        EXPECT_FALSE(run.Passed());
        EXPECT_FALSE(run.Undecided());
        const std::string json = ToJson(run);
        EXPECT_NE(json.find("\"passed\": false"), std::string::npos);
        const std::string html = ToHtml(FromJson(json));
        EXPECT_NE(html.find("<title>Calibration report of an unfinished run, slot 2</title>"),
                  std::string::npos);
        EXPECT_NE(html.find("<h1>Calibration report of an unfinished run: "), std::string::npos);
        EXPECT_NE(html.find(std::string("Result: ") + kUnfinishedResult), std::string::npos);
        EXPECT_EQ(html.find("class=pass>pass</span> ("), std::string::npos);
        EXPECT_EQ(html.find("Result: <span class=pass>"), std::string::npos);
    }
}

}  // namespace
}  // namespace record
