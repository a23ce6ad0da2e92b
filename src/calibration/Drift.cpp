/*
 * Fits drift through the origin from a span of samples or from running sums, then forecasts from
 * the fit: the expected error, a one-sided prediction bound, and the times at which each meets the
 * limit, the second found by bisection. Both fits drop the same samples: those at non-positive
 * time or with a non-finite deviation.
 */
#include "calibration/Drift.h"

#include <algorithm>
#include <cmath>

namespace calibration {
namespace {

constexpr int kBisections = 200;

double ResidualSd(const DriftFit& fit) {
    return fit.residualStandardDeviation.value_or(0);
}

}  // namespace

std::optional<DriftFit> FitDrift(std::span<const DriftSample> samples) {
    DriftFit fit;
    double sxy = 0;
    for (const DriftSample& s : samples) {
        if (!(s.years > 0) || !std::isfinite(s.deviation)) continue;
        ++fit.samples;
        fit.sumSquaredYears += s.years * s.years;
        sxy += s.years * s.deviation;
    }
    if (fit.samples == 0) return std::nullopt;
    // Through the origin the rate is sum(t*d) / sum(t*t): samples (1, 2) and (2, 3) give 8 / 5 =
    // 1.6 per year.
    fit.ratePerYear = sxy / fit.sumSquaredYears;
    // One sample sets the rate but shows no spread, so both standard errors stay empty.
    if (fit.samples < 2) return fit;
    double residuals = 0;
    for (const DriftSample& s : samples) {
        if (!(s.years > 0) || !std::isfinite(s.deviation)) continue;
        const double r = s.deviation - fit.ratePerYear * s.years;
        residuals += r * r;
    }
    // One parameter fitted: n - 1 degrees of freedom.
    const double sd = std::sqrt(residuals / static_cast<double>(fit.samples - 1));
    fit.residualStandardDeviation = sd;
    fit.rateStandardError = sd / std::sqrt(fit.sumSquaredYears);
    return fit;
}

void DriftSums::Add(const DriftSample& s) {
    if (!(s.years > 0) || !std::isfinite(s.deviation)) return;
    const double before = sumSquaredYears;
    const double rate = before > 0 ? sumProducts / before : 0;
    const double miss = s.deviation - rate * s.years;
    ++samples;
    sumSquaredYears += s.years * s.years;
    sumProducts += s.years * s.deviation;
    // The residual sum grows by miss^2 * before / after: after (1, 2), adding (2, 3) misses by 3 -
    // 2 * 2 = -1 and adds 1 / 5 = 0.2, equal to the direct fit's 0.4^2 + 0.2^2; a first sample
    // adds nothing, as before is 0.
    residuals += miss * miss * before / sumSquaredYears;
}

std::optional<DriftFit> FitDrift(const DriftSums& sums) {
    if (sums.samples == 0) return std::nullopt;
    DriftFit fit;
    fit.samples = sums.samples;
    fit.sumSquaredYears = sums.sumSquaredYears;
    fit.ratePerYear = sums.sumProducts / sums.sumSquaredYears;
    if (sums.samples < 2) return fit;
    const double sd =
        std::sqrt(std::max(0.0, sums.residuals) / static_cast<double>(sums.samples - 1));
    fit.residualStandardDeviation = sd;
    fit.rateStandardError = sd / std::sqrt(sums.sumSquaredYears);
    return fit;
}

double PredictedError(const PointForecast& f, double years) {
    return f.startError + f.fit.ratePerYear * years;
}

namespace {

// The bound with Student's factor `k` found once: the search for the interval asks for the
// bound at many times, the quantile is the costly part and the same at each.
double BoundWith(const PointForecast& f, double years, double k) {
    // A new observation at `years`: its own scatter and the rate's uncertainty.
    const double spread = ResidualSd(f.fit) * std::sqrt(1 + years * years / f.fit.sumSquaredYears);
    return std::fabs(PredictedError(f, years)) + k * spread;
}
double BoundFactor(const PointForecast& f) {
    return StudentTQuantile(kBoundConfidence, static_cast<double>(f.fit.samples - 1));
}

}  // namespace

std::optional<double> UpperBound(const PointForecast& f, double years) {
    if (!f.fit.residualStandardDeviation || f.fit.samples < 2) return std::nullopt;
    return BoundWith(f, years, BoundFactor(f));
}

std::optional<double> YearsToLimit(const PointForecast& f) {
    if (std::fabs(f.startError) >= f.limit) return 0.0;
    const double rate = f.fit.ratePerYear;
    if (rate == 0) return std::nullopt;
    // It heads for the limit on the side the rate points to: start 2, limit 5 and rate -1 reach -5
    // after 7 years.
    const double years = (std::copysign(f.limit, rate) - f.startError) / rate;
    if (years > kHorizonYears) return std::nullopt;
    return years;
}

std::optional<double> SuggestedIntervalYears(const PointForecast& f) {
    if (!f.fit.residualStandardDeviation || f.fit.samples < 2) return std::nullopt;
    const double k = BoundFactor(f);
    // Residual scatter alone may put the bound at the limit before any drift.
    if (BoundWith(f, 0, k) >= f.limit) return 0.0;
    // The bound is convex in time and below the limit at 0: it crosses the limit once, if
    // at all.
    if (BoundWith(f, kHorizonYears, k) < f.limit) return std::nullopt;
    double low = 0;
    double high = kHorizonYears;
    // Each step halves the bracket, keeping the bound below the limit at low and not below it at
    // high; 100 years narrow to 1e-9 in 37 steps.
    for (int i = 0; i < kBisections && high - low > 1e-9; ++i) {
        const double mid = (low + high) / 2;
        (BoundWith(f, mid, k) < f.limit ? low : high) = mid;
    }
    return high;
}

}  // namespace calibration
