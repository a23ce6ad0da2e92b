// The acceptance runs: praxen-cal auto --switch calibrates a 16-channel board in ±10V and in
// 0-10V and a 4-channel 5 V board in 0-5V against the simulated meter (distinct gain and
// offset errors per channel, noise on), and every channel passes. Each result is then
// checked by new processes that know nothing of the run: praxen-sim output drives the 1 %,
// 50 % and 99 % codes and praxen-sim meter reads them, each within one count.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <set>

#include "CalProcess.h"
#include "SimControl.h"
#include "SimMeterProcess.h"

namespace {

using namespace std::chrono_literals;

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
            char where[16], hex[16];
            std::snprintf(where, sizeof where, "%u:%d", c.slot, ch);
            std::snprintf(hex, sizeof hex, "0x%04X", code);
            metertest::RunTool(PRAXEN_SIM_EXE, box.Bench(), {"output", where, hex});
            const std::string reading =
                metertest::RunTool(PRAXEN_SIM_EXE, box.Bench(), {"meter", where});
            const double volts = std::stod(reading);
            const double nominal = c.minVolts + code * c.spanVolts / 65535;
            EXPECT_LE(std::fabs(volts - nominal) * 65535 / c.spanVolts, 1.0)
                << c.range << " channel " << ch << " code " << code << ": " << reading;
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
