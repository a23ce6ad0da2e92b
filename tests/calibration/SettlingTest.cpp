// The settling check on the readings of one point: a trend is drift, scatter is not.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <random>
#include <vector>

#include "calibration/Settling.h"

namespace {

using calibration::SettlingDrift;

constexpr double kTarget = 15e-6;  // 0.05 count of a ±10 V output

// An output stepped by `step` volts toward `final`, read every `everyMs` from `firstMs`
// after the step, following with time constant `tauMs`; readings rounded to `resolution`.
std::vector<double> Lagging(double final, double step, double tauMs, double firstMs, double everyMs,
                            int n, double resolution = 1e-5) {
    std::vector<double> v;
    for (int i = 0; i < n; ++i) {
        const double t = firstMs + everyMs * i;
        const double volts = final - step * std::exp(-t / tauMs);
        v.push_back(std::nearbyint(volts / resolution) * resolution);
    }
    return v;
}

TEST(Settling, TrendsAreDriftAndScatterIsNot) {
    struct Case {
        const char* name;
        std::vector<double> volts;
        std::optional<double> drift;  // its sign and rough size, volts
    };
    const Case cases[] = {
        {"settled, a quiet meter", std::vector<double>(16, 4.99991), std::nullopt},
        {"noise of 20 uV, first and last 60 uV apart",
         {5.00000, 5.00003, 4.99998, 5.00001, 4.99997, 5.00002, 4.99999, 5.00000, 5.00004, 4.99996,
          5.00001, 4.99998, 5.00002, 4.99999, 5.00001, 5.00006},
         std::nullopt},
        {"two readings far apart: too few to tell", {5.0, 5.001}, std::nullopt},
        {"a 10 V step still settling, tau 100 ms", Lagging(5.0, 10.0, 100, 50, 40, 16), 4.45},
        {"falling toward its value", Lagging(-5.0, -2.0, 200, 200, 40, 8), -0.544},
        {"a ramp of 80 uV under 5 uV of scatter",
         {1.000000, 1.000012, 1.000008, 1.000026, 1.000031, 1.000040, 1.000046, 1.000052, 1.000058,
          1.000074, 1.000080},
         8e-5},
        {"a ramp of 10 uV: within the target",
         {1.000000, 1.000001, 1.000002, 1.000003, 1.000004, 1.000005, 1.000006, 1.000007, 1.000008,
          1.000009, 1.000010},
         std::nullopt},
        {"the tail of a step: one step of the resolution",
         {2.99999, 2.99999, 3.00000, 3.00000, 3.00000, 3.00000},
         std::nullopt},
    };
    for (const Case& c : cases) {
        const std::optional<double> drift = SettlingDrift(c.volts, kTarget);
        ASSERT_EQ(drift.has_value(), c.drift.has_value()) << c.name;
        if (c.drift) {
            EXPECT_GT(*drift * *c.drift, 0) << c.name;  // the same direction
            EXPECT_NEAR(*drift, *c.drift, std::fabs(*c.drift) * 0.5) << c.name;
        }
    }
}

// Gaussian scatter alone, far beyond the target, is hardly ever taken for drift; the same
// scatter on a ramp of twice the target over the readings always is.
TEST(Settling, NoiseAloneRarelyRaisesTheAlarm) {
    std::mt19937 random(7);
    std::normal_distribution<double> noise(0, 30e-6);
    int alarms = 0;
    int ramps = 0;
    constexpr int kSeries = 2000;
    constexpr int kReadings = 16;
    for (int s = 0; s < kSeries; ++s) {
        std::vector<double> flat;
        std::vector<double> ramp;
        for (int i = 0; i < kReadings; ++i) {
            const double n = noise(random);
            flat.push_back(2.5 + n);
            ramp.push_back(2.5 + n / 30 + 2 * kTarget * i / (kReadings - 1));
        }
        if (SettlingDrift(flat, kTarget)) ++alarms;
        if (SettlingDrift(ramp, kTarget)) ++ramps;
    }
    EXPECT_LE(alarms, kSeries / 50);  // 1 % expected
    EXPECT_EQ(ramps, kSeries);
}

}  // namespace
