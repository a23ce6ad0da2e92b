// Drift and interval arithmetic against synthetic histories with known rates.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <vector>

#include "calibration/Drift.h"

namespace {

using calibration::DriftSample;

TEST(Drift, StudentQuantilesMatchTheTables) {
    struct Case {
        double p, dof, t;
    };
    const Case cases[] = {{0.95, 1, 6.313752},
                          {0.95, 2, 2.919986},
                          {0.95, 3, 2.353363},
                          {0.95, 4, 2.131847},
                          {0.95, 9, 1.833113},
                          {0.95, 29, 1.699127},
                          {0.975, 1, 12.706205},
                          {0.975, 10, 2.228139},
                          {0.95, 1e6, 1.644855},
                          // Where the incomplete beta function loses its digits.
                          {0.95, 1e12, 1.644854},
                          {0.975, 1e15, 1.959964},
                          {0.95, 1e18, 1.644854}};
    for (const Case& c : cases)
        EXPECT_NEAR(calibration::StudentTQuantile(c.p, c.dof), c.t, 2e-6)
            << "p " << c.p << ", dof " << c.dof;
    EXPECT_TRUE(std::isnan(calibration::StudentTQuantile(0.4, 3)));
    EXPECT_TRUE(std::isnan(calibration::StudentTQuantile(0.95, 0)));
}

struct History {
    const char* name;
    std::vector<DriftSample> samples;
    double startError;
    double limit;
    double rate;
    std::optional<double> rateError;  // nothing: none stated (one sample)
    std::optional<double> yearsToLimit;
    std::optional<double> interval;
};

// Deviations of rate * t, some with a noise of ±d at equal times (the rate stays exact and
// the residual standard deviation is d * sqrt(n / (n - 1))).
std::vector<DriftSample> Line(double rate, std::vector<double> years, double noise = 0) {
    std::vector<DriftSample> out;
    for (size_t i = 0; i < years.size(); ++i)
        out.push_back({years[i], rate * years[i] + (i % 2 == 0 ? noise : -noise)});
    return out;
}

const double kMonth = 1.0 / 12;

TEST(Drift, SyntheticHistories) {
    const History cases[] = {
        // Monthly, exact: the bound is the line itself.
        {"monthly", Line(12, {kMonth, kMonth, kMonth, kMonth, kMonth}), 0, 2, 12, 0, 2.0 / 12,
         2.0 / 12},
        // Unequal intervals, falling, from an as-left that was not zero.
        {"falling", Line(-0.8, {0.5, 1, 1.5, 2}), 0.1, 1, -0.8, 0, 1.375, 1.375},
        // Noise of ±0.1 at yearly checks: rate 0.5, s = 0.11547, the bound with t(0.95, 3).
        {"noisy", Line(0.5, {1, 1, 1, 1}, 0.1), 0, 1, 0.5, 0.057735, 2.0, 1.345041},
        // No drift and no scatter: it never gets there.
        {"steady", Line(0, {1, 1, 1}), 0, 1, 0, 0, std::nullopt, std::nullopt},
        // One observation: a rate, but no spread to bound it by.
        {"one point", Line(2, {0.5}), 0, 1, 2, std::nullopt, 0.5, std::nullopt},
        // Left beyond its limit: due at once.
        {"out already", Line(0.3, {1, 2}), 1.5, 1, 0.3, 0, 0.0, 0.0},
        // Scatter larger than the limit: the bound is beyond it at once.
        {"scatter", Line(0.1, {1, 1, 1, 1}, 2), 0, 1, 0.1, 1.1547, 10.0, 0.0},
        // Drift so slow that the limit lies beyond the horizon.
        {"glacial", Line(0.001, {1, 2, 3}), 0, 1, 0.001, 0, std::nullopt, std::nullopt},
    };
    for (const History& c : cases) {
        SCOPED_TRACE(c.name);
        const auto fit = calibration::FitDrift(c.samples);
        ASSERT_TRUE(fit);
        EXPECT_EQ(fit->samples, c.samples.size());
        EXPECT_NEAR(fit->ratePerYear, c.rate, 1e-9);
        ASSERT_EQ(fit->rateStandardError.has_value(), c.rateError.has_value());
        if (c.rateError) {
            EXPECT_NEAR(*fit->rateStandardError, *c.rateError, 1e-5);
        }
        const calibration::PointForecast f{c.startError, c.limit, *fit};
        const auto years = calibration::YearsToLimit(f);
        ASSERT_EQ(years.has_value(), c.yearsToLimit.has_value());
        if (years) {
            EXPECT_NEAR(*years, *c.yearsToLimit, 1e-9);
        }
        const auto interval = calibration::SuggestedIntervalYears(f);
        ASSERT_EQ(interval.has_value(), c.interval.has_value());
        if (!interval) continue;
        EXPECT_NEAR(*interval, *c.interval, 1e-6);
        // The suggestion never exceeds the expected time: the bound lies above the line.
        if (years) {
            EXPECT_LE(*interval, *years + 1e-9);
        }
        if (*interval > 0) {
            EXPECT_NEAR(*calibration::UpperBound(f, *interval), c.limit, 1e-6);
        }
    }
}

void ExpectSameFit(const std::vector<DriftSample>& samples) {
    calibration::DriftSums sums;
    for (const DriftSample& s : samples) sums.Add(s);
    const auto whole = calibration::FitDrift(samples);
    const auto streamed = calibration::FitDrift(sums);
    ASSERT_EQ(streamed.has_value(), whole.has_value());
    if (!whole) return;
    EXPECT_EQ(streamed->samples, whole->samples);
    EXPECT_NEAR(streamed->ratePerYear, whole->ratePerYear,
                1e-12 * (1 + std::fabs(whole->ratePerYear)));
    EXPECT_NEAR(streamed->sumSquaredYears, whole->sumSquaredYears, 1e-9 * whole->sumSquaredYears);
    ASSERT_EQ(streamed->rateStandardError.has_value(), whole->rateStandardError.has_value());
    if (whole->rateStandardError) {
        // A difference of large sums would miss the long history's scatter by far more.
        EXPECT_NEAR(*streamed->rateStandardError, *whole->rateStandardError,
                    1e-6 * (1e-12 + *whole->rateStandardError));
        EXPECT_NEAR(*streamed->residualStandardDeviation, *whole->residualStandardDeviation,
                    1e-6 * (1e-12 + *whole->residualStandardDeviation));
    }
}

TEST(Drift, SamplesTakenOneAtATimeGiveTheSameFit) {
    struct Case {
        const char* name;
        std::vector<DriftSample> samples;
    };
    // A long history with a large rate and a small scatter: a difference of large sums
    // would lose the scatter.
    std::vector<DriftSample> longHistory;
    for (int i = 0; i < 20000; ++i)
        longHistory.push_back({0.05 + 0.01 * (i % 37),
                               5000 * (0.05 + 0.01 * (i % 37)) + (i % 3 == 0 ? 1e-6 : -5e-7)});
    const Case cases[] = {
        {"none", {}},
        {"one", Line(2, {0.5})},
        {"exact", Line(12, {kMonth, kMonth, kMonth})},
        {"noisy", Line(0.5, {1, 1, 1, 1}, 0.1)},
        {"unequal", {{0.2, 0.3}, {1.7, -0.4}, {0.9, 2.2}, {3.1, 0.05}}},
        {"without time", {{0, 5}, {-1, 2}, {1, 2}, {2, 4.5}}},
        {"not finite", {{1, std::nan("")}, {1, 1}, {2, 2.5}}},
        {"long", longHistory},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectSameFit(c.samples);
    }
}

TEST(Drift, SamplesWithoutTimeAreLeftOut) {
    EXPECT_FALSE(calibration::FitDrift(std::vector<DriftSample>{}));
    // A clock set back, or two runs in the same instant, says nothing of a rate.
    EXPECT_FALSE(calibration::FitDrift(std::vector<DriftSample>{{0, 1}, {-0.1, 2}}));
    const auto fit = calibration::FitDrift(std::vector<DriftSample>{{0, 5}, {1, 2}, {2, 4}});
    ASSERT_TRUE(fit);
    EXPECT_EQ(fit->samples, 2u);
    EXPECT_NEAR(fit->ratePerYear, 2, 1e-12);
}

TEST(Drift, ABoundNeedsTwoSamples) {
    const auto fit = calibration::FitDrift(std::vector<DriftSample>{{1, 0.2}});
    ASSERT_TRUE(fit);
    const calibration::PointForecast f{0, 1, *fit};
    EXPECT_FALSE(calibration::UpperBound(f, 1));
    EXPECT_NEAR(calibration::PredictedError(f, 2), 0.4, 1e-12);
}

}  // namespace
