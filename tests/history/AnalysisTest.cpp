// An asset's runs read as drift: which as-found pairs with which as-left.
#include <gtest/gtest.h>

#include "history/Analysis.h"

namespace {

using history::RunEntry;

// Every run time in these tests is an offset from this instant, which is read as UTC because of
// the trailing Z.
const QDateTime kStart = QDateTime::fromString("2026-01-05T10:00:00Z", Qt::ISODate);

// Builds a run on asset LAB-1 that starts `days` after kStart, with fractional days cut to whole
// seconds (60.1 days gives 5,192,640 s), and ends ten minutes later; that end is why as-left times
// sit 600 s after a run's start.
RunEntry At(double days, const char* command) {
    RunEntry r;
    r.command = command;
    const QDateTime t = kStart.addSecs(static_cast<qint64>(days * 86400));
    r.started = t.toString(Qt::ISODate).toStdString();
    r.ended = t.addSecs(600).toString(Qt::ISODate).toStdString();
    r.asset = "LAB-1";
    return r;
}
// Adds a point on channel 0 with a limit of 1, the field that Monthly fills from `limit`; the
// default code 0x8000 is the point the drift pairings follow.
void Point(RunEntry& r, const char* phase, double error, uint32_t code = 0x8000) {
    r.points.push_back({0, phase, code, 0, 0, 0, error, 1, {}, "pass"});
}
// Adds channel 0's verdict "pass" with the given action; these tests use "calibrated", "none" and
// "restored".
void Channel(RunEntry& r, const char* action) {
    r.channels.push_back({0, "pass", action, "", ""});
}

TEST(Analysis, PairsEachAsFoundWithThePointsLastAsLeft) {
    // That is 0.1 × kDaysPerYear / 30 counts a year, the rate that every pair below shares.
    constexpr double kRate = 0.1 / (30 / history::kDaysPerYear);  // 0.1 count a month
    std::vector<RunEntry> runs;
    RunEntry first = At(0, "auto");
    Channel(first, "calibrated");
    Point(first, "as-found", 3);  // before any as-left: no pair
    Point(first, "as-left", 0);
    runs.push_back(first);
    RunEntry check = At(30, "verify");
    Channel(check, "none");
    Point(check, "as-found", 0.1);
    Point(check, "as-found", 0.7, 0x0000);  // a code never left: no pair
    runs.push_back(check);
    RunEntry second = At(60, "auto");
    Channel(second, "calibrated");
    Point(second, "as-found", 0.2);
    Point(second, "as-left", 0.05);
    runs.push_back(second);
    RunEntry soon = At(60.1, "verify");  // within a day: noise, not drift
    Channel(soon, "none");
    Point(soon, "as-found", 0.6);
    runs.push_back(soon);
    RunEntry third = At(120, "auto");
    Channel(third, "calibrated");
    Point(third, "as-found", 0.25);
    Point(third, "as-left", 0);
    runs.push_back(third);
    const history::AssetHistory h = history::Analyse("LAB-1", runs, 12);
    EXPECT_EQ(h.runs.size(), 5u);
    EXPECT_EQ(h.lastCalibration, history::ParseInstant(third.started));
    EXPECT_EQ(h.intervalDue, h.lastCalibration.toLocalTime().date().addMonths(12));
    ASSERT_EQ(h.channels.size(), 1u);
    const history::ChannelHistory& c = h.channels[0];
    // The check's 0x0000 point comes first and the 0x8000 point second.
    ASSERT_EQ(c.points.size(), 2u);
    const history::PointHistory& p = c.points[1];
    ASSERT_EQ(p.code, 0x8000u);
    // Every as-found at 0x8000 is kept (3, 0.1, 0.2, 0.6, 0.25), and so is every as-left (0, 0.05,
    // 0).
    EXPECT_EQ(p.asFound.size(), 5u);
    EXPECT_EQ(p.asLeft.size(), 3u);
    // The check after 30 days, and the two autos 60 days after the as-left before them
    // (the first one's ten minutes of run time aside).
    ASSERT_TRUE(p.fit);
    // The pairs are 0.1−0 over 30 days, 0.2−0 over 60 days and 0.25−0.05 over 60 days, each 0.1
    // count a month; the as-found of 3 and the 0.6 found soon after an as-left are left out,
    // though `found` still counts all five.
    EXPECT_EQ(p.fit->samples, 3u);
    EXPECT_EQ(p.found, 5);
    // The first pair spans 30 days less the first run's ten minutes, so the rate is only near
    // kRate.
    EXPECT_NEAR(p.fit->ratePerYear, kRate, kRate * 1e-3);
    ASSERT_TRUE(p.yearsToLimit);
    EXPECT_NEAR(*p.yearsToLimit, 1 / p.fit->ratePerYear, 1e-9);
    // The limit date is counted from the last as-left, which is the third run's end, with the
    // years turned into whole seconds.
    EXPECT_EQ(p.limitDate, history::ParseInstant(third.ended)
                               .addSecs(static_cast<qint64>(
                                   std::llround(*p.yearsToLimit * history::kDaysPerYear * 86400))));
    ASSERT_TRUE(c.worst);
    EXPECT_EQ(*c.worst, 1u);
    // The 0x0000 point has one as-found and no as-left, so it gets no fit and cannot be the worst.
    EXPECT_FALSE(c.points[0].fit);
    ASSERT_TRUE(c.intervalYears);
    EXPECT_LE(*c.intervalYears, *p.yearsToLimit);
    // 0.1 count a month from 0 reaches the limit of 1 in 10 months: before the interval's
    // 12, so that is when it is due.
    EXPECT_EQ(h.limitDue, p.limitDate.toLocalTime().date());
    EXPECT_EQ(h.due, h.limitDue);
    EXPECT_EQ(h.dueBy, history::DueBy::PredictedLimit);
}

TEST(Analysis, ARestoreLeavesTheChannelAtAnUnknownError) {
    std::vector<RunEntry> runs;
    RunEntry first = At(0, "auto");
    Channel(first, "calibrated");
    Point(first, "as-left", 0);
    runs.push_back(first);
    // The restore lies between the as-left and the check, so the check's 0.4 has no known starting
    // error to pair with.
    RunEntry restore = At(10, "restore");
    Channel(restore, "restored");
    runs.push_back(restore);
    RunEntry check = At(40, "verify");
    Channel(check, "none");
    Point(check, "as-found", 0.4);
    runs.push_back(check);
    // Even without a fit the asset keeps the 6-month interval it was given.
    const history::AssetHistory h = history::Analyse("LAB-1", runs, 6);
    ASSERT_EQ(h.channels.size(), 1u);
    EXPECT_FALSE(h.channels[0].points[0].fit);
    EXPECT_FALSE(h.channels[0].worst);
    EXPECT_EQ(h.intervalMonths, 6);
}

// An auto in which no channel was measured as left (every one failed before the clear)
// is the record of a failed attempt: it sets neither the last calibration nor the interval's
// due date.
TEST(Analysis, ARunThatMeasuredNothingAsLeftIsNoCalibration) {
    std::vector<RunEntry> runs;
    RunEntry good = At(0, "auto");
    Channel(good, "calibrated");
    Point(good, "as-found", 0.3);
    Point(good, "as-left", 0);
    runs.push_back(good);
    RunEntry failed = At(30, "auto");
    // Action "none" and no as-left point: this auto ran but left nothing measured.
    Channel(failed, "none");
    Point(failed, "as-found", 0.2);
    runs.push_back(failed);
    const history::AssetHistory h = history::Analyse("LAB-1", runs, 12);
    EXPECT_EQ(h.runs.size(), 2u);
    EXPECT_EQ(h.lastCalibration, history::ParseInstant(good.started));
    EXPECT_EQ(h.intervalDue, h.lastCalibration.toLocalTime().date().addMonths(12));
    // With only the failed run there is no calibration at all.
    const history::AssetHistory never = history::Analyse("LAB-1", {failed}, 12);
    EXPECT_FALSE(never.lastCalibration.isValid());
}

TEST(Analysis, NeverCalibratedIsDueAtOnce) {
    // A verify with only an as-found is never a calibration, so no due date can be set from it.
    std::vector<RunEntry> runs{At(0, "verify")};
    Point(runs[0], "as-found", 0.1);
    const history::AssetHistory h = history::Analyse("LAB-1", runs, 12);
    EXPECT_FALSE(h.lastCalibration.isValid());
    EXPECT_FALSE(h.due.isValid());
    EXPECT_EQ(h.dueBy, history::DueBy::Never);
}

// Monthly calibrations of one point whose as-found error grows by `rate` counts a month
// from an as-left of 0.
std::vector<RunEntry> Monthly(int months, double ratePerMonth, double limit = 1) {
    std::vector<RunEntry> runs;
    for (int m = 0; m < months; ++m) {
        // Runs fall 30 days apart, so month m starts on day 30·m.
        RunEntry r = At(30.0 * m, "auto");
        Channel(r, "calibrated");
        // Month 0 has no earlier as-left to drift from, so it gets no as-found; `months` runs give
        // `months − 1` pairs.
        if (m > 0) {
            r.points.push_back({0,
                                "as-found",
                                0x8000,
                                0,
                                0,
                                0,
                                ratePerMonth * (1 + 0.01 * (m % 3)),
                                limit,
                                {},
                                "pass"});
        }
        r.points.push_back({0, "as-left", 0x8000, 0, 0, 0, 0, limit, {}, "pass"});
        // Only the latest run is marked "conditional pass", so lastVerdict has to come from it.
        r.channels[0].verdict = m == months - 1 ? "conditional pass" : "pass";
        runs.push_back(r);
    }
    return runs;
}

TEST(Analysis, DueByTheEarlierOfTheIntervalAndThePredictedLimit) {
    struct Case {
        const char* name;
        double ratePerMonth;
        int intervalMonths;
        history::DueBy by;
    };
    // At 0.2 a month from 0, the limit of 1 comes after about 5 months, which beats a 12-month
    // interval but not a 1-month one; at 0.01 a month it takes about 100 months.
    const Case cases[] = {
        {"fast drift: the limit comes first", 0.2, 12, history::DueBy::PredictedLimit},
        {"slow drift: the interval comes first", 0.01, 12, history::DueBy::Interval},
        {"no drift: the interval", 0, 6, history::DueBy::Interval},
        {"a short interval before a fast drift", 0.2, 1, history::DueBy::Interval},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const history::AssetHistory h =
            history::Analyse("LAB-1", Monthly(6, c.ratePerMonth), c.intervalMonths);
        EXPECT_EQ(h.dueBy, c.by);
        EXPECT_EQ(h.intervalDue,
                  h.lastCalibration.toLocalTime().date().addMonths(c.intervalMonths));
        if (c.by == history::DueBy::Interval) {
            EXPECT_EQ(h.due, h.intervalDue);
            // With no drift there may be no limit date at all.
            EXPECT_TRUE(!h.limitDue.isValid() || h.limitDue >= h.intervalDue);
        } else {
            ASSERT_TRUE(h.limitDue.isValid());
            EXPECT_EQ(h.due, h.limitDue);
            EXPECT_LT(h.limitDue, h.intervalDue);
        }
        EXPECT_EQ(h.lastVerdict, "conditional pass");
    }
}

TEST(Analysis, TheViewKeepsTheLastRunsAndTheDriftTakesThemAll) {
    const std::vector<RunEntry> runs = Monthly(30, 0.02);
    const history::AssetHistory all = history::Analyse("LAB-1", runs, 12);
    struct Case {
        const char* name;
        history::View view;
        size_t lines;
        double firstDay;  // of the first run in view
    };
    // Thirty runs run from day 0 to day 870. The last 5 start at month 25; since day 600 covers
    // months 20 to 29, which is 10 runs; the last 3 of those start at month 27.
    const Case cases[] = {
        {"the last 5", {5, {}}, 5, 25 * 30},
        {"since day 600", {history::kAllRuns, kStart.addDays(600)}, 10, 20 * 30},
        {"the last 3 since day 600", {3, kStart.addDays(600)}, 3, 27 * 30},
        {"more than there are", {100, {}}, 30, 0},
        {"none", {0, {}}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        history::Analyser a("LAB-1", 12, c.view);
        for (const RunEntry& r : runs) a.Add(r);
        const history::AssetHistory h = a.Finish();
        EXPECT_EQ(h.totalRuns, 30);
        ASSERT_EQ(h.runs.size(), c.lines);
        ASSERT_EQ(h.channels.size(), 1u);
        const history::PointHistory& p = h.channels[0].points[0];
        const history::PointHistory& whole = all.channels[0].points[0];
        // The drift is the whole history's, whatever is in view.
        ASSERT_TRUE(p.fit && whole.fit);
        // Twenty-nine samples whatever the view, because month 0 has no as-found.
        EXPECT_EQ(p.fit->samples, 29u);
        EXPECT_DOUBLE_EQ(p.fit->ratePerYear, whole.fit->ratePerYear);
        EXPECT_EQ(p.limitDate, whole.limitDate);
        EXPECT_EQ(p.found, 29);
        EXPECT_EQ(h.due, all.due);
        // Only the runs in view keep their errors.
        EXPECT_EQ(p.asLeft.size(), c.lines);
        if (c.lines == 0) continue;
        EXPECT_EQ(h.runs.front().when, kStart.addSecs(static_cast<qint64>(c.firstDay * 86400)));
        // The as-left is dated at the run's end, ten minutes after its start.
        EXPECT_EQ(p.asLeft.front().when, h.runs.front().when.addSecs(600));
        EXPECT_EQ(h.runs.back().verdict, "conditional pass");
    }
}

TEST(Analysis, TheStatesAloneGiveTheSameDrift) {
    const std::vector<RunEntry> runs = Monthly(12, 0.05);
    history::PointStates states;
    // Folding the runs into PointStates keeps only what the drift needs; FromStates then builds
    // the result without any run list.
    for (const RunEntry& r : runs) history::AddRun(states, r);
    const history::AssetHistory all = history::Analyse("LAB-1", runs, 12);
    const history::AssetHistory h =
        history::FromStates("LAB-1", states, all.lastCalibration, 12, 12);
    ASSERT_EQ(h.channels.size(), 1u);
    EXPECT_TRUE(h.runs.empty());
    EXPECT_EQ(h.channels[0].points[0].limitDate, all.channels[0].points[0].limitDate);
    EXPECT_EQ(h.due, all.due);
    EXPECT_EQ(h.dueBy, all.dueBy);
}

}  // namespace

// The store's own form of an instant is read without Qt's parser; every form reads as Qt
// reads it, to the same instant in UTC, or not at all.
TEST(Analysis, InstantsReadAsQtReadsThem) {
    // The list mixes well-formed instants, with offsets, milliseconds and a leap day, with
    // malformed ones; the test takes its validity answer from Qt itself rather than from the list.
    for (const char* text :
         {"2020-01-01T00:00:00Z", "2026-12-17T21:05:59.123Z", "2024-02-29T23:59:59.999Z",
          "2026-01-01T09:00:00+01:00", "2026-01-01T09:00:00.250-05:00", "2023-02-29T00:00:00Z",
          "2026-13-01T00:00:00Z", "2026-01-01T24:30:00Z", "2026-01-01T09:00:00",
          "2026-01-0lT09:00:00Z", "2026-01-01T09:00:00.12Z", ""}) {
        SCOPED_TRACE(text);
        const QDateTime qt = QDateTime::fromString(QString::fromLatin1(text), Qt::ISODateWithMs);
        const QDateTime ours = history::ParseInstant(text);
        EXPECT_EQ(ours.isValid(), qt.isValid());
        if (qt.isValid()) {
            // Comparing milliseconds since the epoch lets an input with an offset match Qt's
            // instant while ours is always stored in UTC.
            EXPECT_EQ(ours.toMSecsSinceEpoch(), qt.toMSecsSinceEpoch());
            EXPECT_EQ(ours.timeSpec(), Qt::UTC);
        }
    }
}
