// The acceptance runs: praxen-cal auto --switch calibrates a 16-channel board in ±10V and in
// 0-10V and a 4-channel 5 V board in 0-5V against the simulated meter (distinct gain and
// offset errors per channel, noise on), and every channel passes. Each result is then
// checked by new processes that know nothing of the run: praxen-sim output drives the 1 %,
// 50 % and 99 % codes and praxen-sim meter reads them, each within one count. On a board
// whose DACs bow by 2 counts the straight line leaves the bow, and a map through 17 points
// takes it out: 21 codes across the span, checked the same way, each within 0.75 count.
// At 20 uV of noise the 5 V board passes; judged with a 34401A's accuracy the guarded rule
// leaves full scale conditional (status 4) and the simple rule passes with a warning.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>

#include "CalProcess.h"
#include "SimControl.h"
#include "SimMeterProcess.h"
#include "record/RunRecord.h"

namespace {

using namespace std::chrono_literals;

// What new processes read at `code` of an output: praxen-sim output, then praxen-sim meter.
double ReadIndependently(const caltest::Sandbox& box, uint32_t slot, int channel, uint16_t code) {
    char where[16], hex[16];
    std::snprintf(where, sizeof where, "%u:%d", slot, channel);
    std::snprintf(hex, sizeof hex, "0x%04X", code);
    metertest::RunTool(PRAXEN_SIM_EXE, box.Bench(), {"output", where, hex});
    return std::stod(metertest::RunTool(PRAXEN_SIM_EXE, box.Bench(), {"meter", where}));
}

struct Case {
    const char* range;
    uint32_t slot;
    uint32_t productId;
    int fullScale;
    double minVolts, spanVolts;
};

class Acceptance : public ::testing::TestWithParam<Case> {};

TEST_P(Acceptance, EveryChannelPassesAndChecksOutIndependently) {
    const Case c = GetParam();
    caltest::Sandbox box;
    praxensim::FreshBench(box.Bench());
    if (c.slot != 0) {
        ASSERT_TRUE(praxensim::RemoveBoard(0));
        ASSERT_TRUE(praxensim::AddBoard(c.slot, c.productId, "", c.fullScale));
    }
    praxensim::SetMeterNoise(2e-6);
    praxensim::SetSettleMs(10);
    // Distinct errors per channel, or the test would prove little.
    std::set<long> gains;
    const int channels = static_cast<int>(praxensim::Boards().front().channels);
    for (int ch = 0; ch < channels; ++ch) {
        const auto e = *praxensim::TrueErrors(c.slot, static_cast<uint32_t>(ch));
        gains.insert(std::lround((e.rawAtMax - e.rawAtMin) * 10));
    }
    ASSERT_EQ(gains.size(), static_cast<size_t>(channels));

    metertest::SimMeterServer server(PRAXEN_SIM_EXE, box.Bench(),
                                     {"--time-scale", "50", "--idle-seconds", "300"});
    ASSERT_TRUE(praxensim::SetLeads(c.slot, 0));
    const caltest::Result r =
        caltest::RunCal(PRAXEN_CAL_EXE,
                        {"auto", "--simulate", "--board", std::to_string(c.slot), "--meter",
                         server.Resource(), "--range", c.range, "--switch", "--settle", "5"},
                        box, 300s);
    ASSERT_EQ(r.status, 0) << r.output;

    for (int ch = 0; ch < channels; ++ch) {
        for (const uint16_t code : {655, 32768, 64880}) {
            const double volts = ReadIndependently(box, c.slot, ch, code);
            const double nominal = c.minVolts + code * c.spanVolts / 65535;
            EXPECT_LE(std::fabs(volts - nominal) * 65535 / c.spanVolts, 1.0)
                << c.range << " channel " << ch << " code " << code << ": " << volts;
        }
    }
}

TEST(Nonlinearity, AMapThrough17PointsTakesOutATwoCountBow) {
    caltest::Sandbox box;
    praxensim::FreshBench(box.Bench());
    praxensim::SetBowCounts(2);
    praxensim::SetMeterNoise(20e-6);
    praxensim::SetSettleMs(10);
    metertest::SimMeterServer server(PRAXEN_SIM_EXE, box.Bench(),
                                     {"--time-scale", "50", "--idle-seconds", "300"});
    const std::vector<std::string> common{"auto",    "--simulate", "--meter",  server.Resource(),
                                          "--range", "pm10",       "--switch", "--settle",
                                          "5"};
    auto run = [&](std::vector<std::string> extra) {
        std::vector<std::string> args = common;
        args.insert(args.end(), extra.begin(), extra.end());
        return caltest::RunCal(PRAXEN_CAL_EXE, args, box, 300s);
    };

    // The straight line, judged loosely so that it is kept, leaves the bow on the span:
    // test points every 5 % find it on every channel.
    const caltest::Result line =
        run({"--fit-points", "2", "--limit", "3", "--test-points",
             "1,5,10,15,20,25,30,35,40,45,50,55,60,65,70,75,80,85,90,95,99"});
    ASSERT_EQ(line.status, 0) << line.output;
    const record::Run straight = record::FromJson(caltest::LatestRun(box));
    ASSERT_EQ(straight.channels.size(), 16u);
    for (const record::RunChannel& ch : straight.channels) {
        double worst = 0;
        for (const record::RunPoint& p : straight.points)
            if (p.channel == ch.channel && p.phase == "as-left" && !p.information)
                worst = std::max(worst, std::fabs(p.errorCounts));
        EXPECT_GE(worst, 1.2) << "channel " << ch.channel;
        EXPECT_NE(line.output.find("channel " + std::string(ch.channel < 10 ? " " : "") +
                                   std::to_string(ch.channel) + ": pass   calibrated, worst error"),
                  std::string::npos)
            << line.output;
    }

    // The map's points carry their readings' noise into the table; each is read until the
    // noise of its mean is at most 0.05 count, so at NPLC 1 the bow and the rounding are
    // left (measured: 0.57 to 0.60 count over these 41 codes). The check reads with the
    // noise off: its figure is the table's, not one noisy reading's.
    const caltest::Result map = run({"--fit-points", "17"});
    ASSERT_EQ(map.status, 0) << map.output;
    praxensim::SetMeterNoise(0);
    for (int ch = 0; ch < 16; ++ch) {
        for (int k = 0; k <= 40; ++k) {
            const auto code = static_cast<uint16_t>(std::lround(65535.0 * k / 40));
            const double volts = ReadIndependently(box, 0, ch, code);
            EXPECT_LE(std::fabs(volts - (-10 + code * 20.0 / 65535)) * 65535 / 20, 0.75)
                << "channel " << ch << " code " << code << ": " << volts;
        }
    }
}

// At 20 uV of meter noise (a quarter count of 0-5V a reading at NPLC 1) the repeated
// readings still bring every channel within the limit. The same board judged with a
// 34401A's accuracy (its row taken on the operator's word, and said so): at full scale its
// U is about three counts, more than the limit, so the guarded rule can state no plain
// pass there (status 4) and says what U would; the simple rule passes and warns of the
// test uncertainty ratio. Every run leaves the board calibrated, checked independently.
TEST(Verdicts, NoisyMeterAndA34401AsAccuracy) {
    caltest::Sandbox box;
    praxensim::FreshBench(box.Bench());
    ASSERT_TRUE(praxensim::RemoveBoard(0));
    ASSERT_TRUE(praxensim::AddBoard(2, 0x8076, "", 5));
    praxensim::SetSettleMs(10);
    metertest::SimMeterServer server(PRAXEN_SIM_EXE, box.Bench(),
                                     {"--time-scale", "50", "--idle-seconds", "300"});
    ASSERT_TRUE(praxensim::SetLeads(2, 0));
    const uint16_t fullScale = 64880;  // 99 %
    struct Case {
        std::vector<std::string> extra;
        int status;
        std::vector<std::string> told;
        const char* verdictAtFullScale;  // the start of every channel's as-left verdict there
    } cases[] = {
        {{}, 0, {"all passed (guarded decision rule)"}, "pass"},
        {{"--meter-model", "34401a"},
         4,
         // The point named is the conditional one nearest its limit: full scale, or a
         // point below it whose noisy readings left it nearer.
         {"does not name a 34401A", "COND   calibrated", "a pass at code 0x", ") needs U ≤",
          "guarded decision rule"},
         "conditional"},
        {{"--meter-model", "34401a", "--decision", "simple"},
         0,
         {"does not name a 34401A", "test uncertainty ratio below 4 : 1",
          "all passed (simple decision rule)"},
         "pass"},
    };
    for (const Case& c : cases) {
        praxensim::SetMeterNoise(20e-6);
        std::vector<std::string> args{"auto",     "--simulate",      "--board", "2",
                                      "--meter",  server.Resource(), "--range", "0-5",
                                      "--switch", "--settle",        "5"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const caltest::Result r = caltest::RunCal(PRAXEN_CAL_EXE, args, box, 300s);
        const std::string what = c.extra.empty() ? "the simulated meter" : c.extra.back();
        ASSERT_EQ(r.status, c.status) << what << "\n" << r.output;
        for (const std::string& text : c.told)
            EXPECT_NE(r.output.find(text), std::string::npos) << what << ": " << text << "\n"
                                                              << r.output;
        const record::Run run = record::FromJson(caltest::LatestRun(box));
        ASSERT_EQ(run.channels.size(), 4u) << what;
        int judged = 0;
        for (const record::RunPoint& p : run.points) {
            if (p.phase != "as-left" || p.code != fullScale) continue;
            ++judged;
            EXPECT_TRUE(p.verdict.starts_with(c.verdictAtFullScale))
                << what << ", channel " << p.channel << ": " << p.verdict;
        }
        EXPECT_EQ(judged, 4) << what;

        // The check reads each code once: with the noise off it judges the table, not a
        // single noisy reading of it.
        praxensim::SetMeterNoise(0);
        for (int ch = 0; ch < 4; ++ch) {
            for (const uint16_t code : {655, 32768, 64880}) {
                const double volts = ReadIndependently(box, 2, ch, code);
                EXPECT_LE(std::fabs(volts - code * 5.0 / 65535) * 65535 / 5, 1.0)
                    << what << ", channel " << ch << " code " << code << ": " << volts;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Boards, Acceptance,
                         ::testing::Values(Case{"±10V", 0, 0x8070, 10, -10, 20},
                                           Case{"0-10V", 0, 0x8070, 10, 0, 10},
                                           Case{"0-5V", 2, 0x8076, 5, 0, 5}),
                         [](const auto& info) {
                             return std::string("case") + std::to_string(info.index);
                         });

}  // namespace
