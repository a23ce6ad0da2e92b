// A reference-grade meter makes plain passes possible: the simulated board calibrated by
// auto against the simulated 3458A (its own language, NPLC 100) behind the simulated GPIB
// adapter, its leads moved by hand on a terminal, the meter calibrated 30 days before and
// auto-calibrated by --acal. Its 90-day figure gives U of about 0.16 count at full scale,
// so that every point can be a plain pass. --time-scale keeps the 2 s readings short.

#include <gtest/gtest.h>

#include <QDate>
#include <cmath>

#include "CalProcess.h"
#include "OnTerminal.h"
#include "SimControl.h"
#include "SimMeterProcess.h"
#include "record/RunRecord.h"

namespace {

using namespace std::chrono_literals;

constexpr double kCountVolts = 20.0 / 65536;  // of a +/-10 V output
constexpr uint32_t kSlot = 0;
constexpr int kGpibAddress = 22;

TEST(ReferenceMeter, A3458aGivesPlainPassesAtEveryPoint) {
    caltest::Sandbox box;
    praxensim::FreshBench(box.Bench());
    ASSERT_TRUE(praxensim::RemoveBoard(kSlot));
    ASSERT_TRUE(praxensim::AddBoard(kSlot, 0x8076, "", 10));  // 4 channels
    praxensim::SetSettleMs(10);
    praxensim::SetMeterNoise(2e-6);
    metertest::SimMeterServer server(
        PRAXEN_SIM_EXE, box.Bench(),
        {"--personality", "3458a", "--prologix", std::to_string(kGpibAddress), "--time-scale",
         "400", "--idle-seconds", "300"});
    const std::string calibrated =
        QDate::currentDate().addDays(-30).toString(Qt::ISODate).toStdString();
    const caltest::Result r = caltest::RunCalOnTerminal(
        PRAXEN_CAL_EXE,
        {"auto", "--simulate", "--board", "0", "--meter",
         "prologix-tcp:127.0.0.1:" + std::to_string(server.port()) + ":" +
             std::to_string(kGpibAddress),
         "--range", "pm10", "--nplc-verify", "100", "--settle", "5", "--meter-calibrated",
         calibrated, "--acal"},
        box, [](uint32_t slot, uint32_t channel) { praxensim::SetLeads(slot, channel); }, 600s);
    ASSERT_EQ(r.status, 0) << r.output;

    const record::Run run = record::FromJson(caltest::LatestRun(box));
    EXPECT_EQ(run.meter.family, "3458A");
    EXPECT_EQ(run.meter.idn, "HP3458A");
    EXPECT_FALSE(run.meter.autoCalibrated.empty());
    EXPECT_EQ(run.meter.accuracyInterval, "90 days");
    ASSERT_TRUE(run.meter.accuracyPpmReading && run.meter.accuracyPpmRange);
    EXPECT_DOUBLE_EQ(*run.meter.accuracyPpmReading, 4.1);
    EXPECT_DOUBLE_EQ(*run.meter.accuracyPpmRange, 0.2);
    for (const char* condition :
         {"NPLC 100", "ACAL DCV", "30 days before", "without the meter's null"})
        EXPECT_NE(run.meter.accuracyConditions.find(condition), std::string::npos)
            << condition << ": " << run.meter.accuracyConditions;
    ASSERT_EQ(run.channels.size(), 4u);
    int judged = 0;
    for (const record::RunPoint& p : run.points) {
        if (p.phase != "as-left" || p.information) continue;
        ++judged;
        SCOPED_TRACE("channel " + std::to_string(p.channel) + " code " + std::to_string(p.code));
        EXPECT_EQ(p.verdict, "pass");
        ASSERT_TRUE(p.uncertaintyVolts);
        EXPECT_LE(*p.uncertaintyVolts / kCountVolts, 0.2);
    }
    EXPECT_EQ(judged, 4 * 5);
    // The report states the figure and what it holds for.
    const std::string html = record::ToHtml(run);
    EXPECT_NE(html.find("90 days"), std::string::npos);
    EXPECT_NE(html.find("NPLC 100"), std::string::npos);
}

// Without --acal the 3458A's figures are not stated: no plain pass can be claimed.
TEST(ReferenceMeter, WithoutAcalThe3458aStatesNoFigure) {
    caltest::Sandbox box;
    praxensim::FreshBench(box.Bench());
    ASSERT_TRUE(praxensim::RemoveBoard(kSlot));
    ASSERT_TRUE(praxensim::AddBoard(kSlot, 0x8076, "", 10));
    praxensim::SetSettleMs(10);
    metertest::SimMeterServer server(
        PRAXEN_SIM_EXE, box.Bench(),
        {"--personality", "3458a", "--time-scale", "400", "--idle-seconds", "300"});
    const caltest::Result r = caltest::RunCalOnTerminal(
        PRAXEN_CAL_EXE,
        {"verify", "--simulate", "--board", "0", "--channels", "0", "--meter", server.Resource(),
         "--meter-model", "3458A", "--range", "pm10", "--nplc-verify", "100", "--settle", "5"},
        box, [](uint32_t slot, uint32_t channel) { praxensim::SetLeads(slot, channel); }, 300s);
    const record::Run run = record::FromJson(caltest::LatestRun(box));
    EXPECT_TRUE(run.meter.autoCalibrated.empty());
    EXPECT_FALSE(run.meter.accuracyPpmReading);
    EXPECT_NE(run.meter.accuracyNotStated.find("auto-calibration"), std::string::npos)
        << run.meter.accuracyNotStated;
    int judged = 0;
    for (const record::RunPoint& p : run.points) {
        if (p.information) continue;
        ++judged;
        EXPECT_NE(p.verdict, "pass") << r.output;
    }
    EXPECT_GT(judged, 0) << r.output;
}

}  // namespace
