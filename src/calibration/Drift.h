#pragma once
// Drift and calibration intervals from variables data: how far a test point had moved when
// it was found again, against the time since it was left. A point's deviation is zero the
// moment it is left, so the line goes through the origin: deviation = rate * time. Its
// spread gives the standard error of the rate and a prediction band (Student's t), from
// which the interval follows at which the band's upper bound reaches the limit.
//
// Units are the caller's: times in years, errors in any unit the limit is in (counts).

#include <cstddef>
#include <optional>
#include <span>

#include "calibration/StudentT.h"

namespace calibration {

// One observation: the time since the point was left, and how far it was found from where
// it was left (as found - previous as left).
struct DriftSample {
    double years = 0;
    double deviation = 0;
};

struct DriftFit {
    size_t samples = 0;
    double ratePerYear = 0;
    // Nothing with a single sample: one point shows no spread.
    std::optional<double> rateStandardError;
    std::optional<double> residualStandardDeviation;
    double sumSquaredYears = 0;  // what the prediction band needs
};

// The least-squares rate through the origin; nothing without a sample of positive time.
// Samples at zero or negative time (clocks set back) are left out.
std::optional<DriftFit> FitDrift(std::span<const DriftSample> samples);

// The same fit taken one sample at a time, in a few numbers that a store can keep: a
// history of any length never needs its samples again. The residual sum is updated as
// Welford updates a variance (no difference of large sums).
struct DriftSums {
    size_t samples = 0;
    double sumSquaredYears = 0;
    double sumProducts = 0;  // years * deviation
    double residuals = 0;    // the sum of squared residuals about the current rate
    void Add(const DriftSample& sample);
};
std::optional<DriftFit> FitDrift(const DriftSums& sums);

// The confidence of the bounds below: one-sided 95 %.
inline constexpr double kBoundConfidence = 0.95;
// Predictions go no further than this: beyond it a point is taken never to reach its limit.
inline constexpr double kHorizonYears = 100;

// Where a point starts (its last as-left error) and how it moves.
struct PointForecast {
    double startError = 0;
    double limit = 0;  // > 0: |error| <= limit passes
    DriftFit fit;
};

// The expected |error| at `years` after the point was left, and the one-sided 95 % upper
// bound of a new observation there; nothing for the bound without a standard error.
double PredictedError(const PointForecast& f, double years);
std::optional<double> UpperBound(const PointForecast& f, double years);

// The time after the last as-left at which the expected error reaches the limit: 0 when it
// is there already, nothing when it does not within kHorizonYears.
std::optional<double> YearsToLimit(const PointForecast& f);
// The time at which the upper bound reaches the limit: the suggested interval. 0 when it is
// there at once, nothing when it does not within kHorizonYears, or when there is no
// standard error (fewer than two samples).
std::optional<double> SuggestedIntervalYears(const PointForecast& f);

}  // namespace calibration
