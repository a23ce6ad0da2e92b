// A board that ages: the simulated bench drifts with its clock, five auto runs of the one
// board a month apart (each under faketime, the meter too), and the history's drift per
// channel against the drift the simulation put there.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cmath>
#include <filesystem>
#include <fstream>

#include "CalProcess.h"
#include "SimControl.h"
#include "SimMeterProcess.h"

namespace {

using namespace std::chrono_literals;

constexpr double kPpmPerYear = 200;
constexpr int kRuns = 5;
constexpr int kDaysApart = 30;
constexpr double kCountsPerVolt = 65535.0 / 20;  // ±10V
constexpr double kFullScaleVolts = 10;

// What Debian's faketime sets, for a child run `days` from now by every clock but the
// monotonic one (the program itself, not faketime's wrapper, is the child: it gets the
// signals).
std::vector<std::string> Later(int days) {
    return {"LD_PRELOAD=" PRAXEN_FAKETIME_LIBRARY, "FAKETIME=+" + std::to_string(days) + "d",
            "FAKETIME_DONT_FAKE_MONOTONIC=1"};
}

TEST(DriftEndToEnd, HistoryFindsEachChannelsDrift) {
    caltest::Sandbox box;
    setenv("PRAXEN_SIM_DIR", box.Bench().c_str(), 1);
    praxensim::SetSettleMs(0);
    praxensim::SetMeterNoise(2e-6);
    praxensim::SetDriftPpmPerYear(kPpmPerYear);
    for (int run = 1; run <= kRuns; ++run) {
        box.extraEnv = Later(run * kDaysApart);
        metertest::Child meter({PRAXEN_SIM_EXE, "serve-meter", "--port", "0", "--time-scale",
                                "1000", "--idle-seconds", "60"},
                               box.Env());
        const std::string first = meter.ReadLine(metertest::kStartDeadline);
        ASSERT_EQ(first.rfind("port ", 0), 0u) << first;
        caltest::CalProcess cal(
            PRAXEN_CAL_EXE,
            {"auto", "--simulate", "--meter", "tcp:127.0.0.1:" + first.substr(5), "--range", "pm10",
             "--switch", "--settle", "1", "--asset", "AGEING-1"},
            box);
        ASSERT_EQ(cal.Wait(300s), 0) << "run " << run << ":\n" << cal.Output();
    }
    box.extraEnv.clear();
    const std::string html = box.dir + "/history.html";
    const caltest::Result r =
        caltest::RunCal(PRAXEN_CAL_EXE, {"history", "AGEING-1", "--json", "--html", html}, box);
    ASSERT_EQ(r.status, 0) << r.output;
    const QJsonObject doc = QJsonDocument::fromJson(QByteArray::fromStdString(r.output)).object();
    ASSERT_EQ(doc["runs"].toArray().size(), kRuns);
    const QJsonArray channels = doc["channels"].toArray();
    ASSERT_EQ(channels.size(), 16);
    for (const QJsonValue& c : channels) {
        const int channel = c["channel"].toInt();
        SCOPED_TRACE("channel " + std::to_string(channel));
        const auto rates = praxensim::ChannelDrift(0, static_cast<uint32_t>(channel)).value();
        // Per point: gain drift on the output, offset drift on full scale, in counts a year.
        auto simulated = [&](double volts) {
            return (volts * rates.gainPpmPerYear + kFullScaleVolts * rates.offsetPpmPerYear) *
                   1e-6 * kCountsPerVolt;
        };
        double largest = 0;
        for (const QJsonValue& p : c["points"].toArray())
            largest = std::max(largest, std::fabs(simulated(p["nominalV"].toDouble())));
        for (const QJsonValue& p : c["points"].toArray()) {
            const double expected = simulated(p["nominalV"].toDouble());
            EXPECT_EQ(p["samples"].toInt(), kRuns - 1);
            ASSERT_TRUE(p["driftCountsPerYear"].isDouble());
            const double found = p["driftCountsPerYear"].toDouble();
            std::printf("ch %2d %+8.4f V: found %+8.3f, simulated %+8.3f counts/year\n", channel,
                        p["nominalV"].toDouble(), found, expected);
            // Within 20 % of the channel's drift at every point, and of its own at the worst.
            EXPECT_NEAR(found, expected, 0.2 * largest) << "code " << p["code"].toInt();
            if (std::fabs(expected) == largest) {
                EXPECT_NEAR(found, expected, 0.2 * std::fabs(expected)) << "worst point";
            }
        }
        EXPECT_TRUE(c["suggestedIntervalMonths"].isDouble());
    }
    std::ifstream page(html);
    const std::string text((std::istreambuf_iterator<char>(page)), {});
    EXPECT_NE(text.find("<svg"), std::string::npos);
    if (const char* keep = std::getenv("PRAXEN_KEEP_HISTORY_HTML"))
        std::filesystem::copy_file(html, keep, std::filesystem::copy_options::overwrite_existing);
}

}  // namespace
