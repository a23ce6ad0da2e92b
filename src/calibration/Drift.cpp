#include "calibration/Drift.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace calibration {
namespace {

constexpr int kMostFractionTerms = 300;
constexpr double kFractionEpsilon = 1e-15;
constexpr double kTiny = 1e-300;
constexpr int kBisections = 200;

// The continued fraction of the regularized incomplete beta function (modified Lentz).
double BetaFraction(double a, double b, double x) {
    double c = 1;
    double d = 1 - (a + b) * x / (a + 1);
    if (std::fabs(d) < kTiny) d = kTiny;
    d = 1 / d;
    double h = d;
    for (int m = 1; m <= kMostFractionTerms; ++m) {
        const double m2 = 2.0 * m;
        double aa = m * (b - m) * x / ((a - 1 + m2) * (a + m2));
        d = 1 + aa * d;
        if (std::fabs(d) < kTiny) d = kTiny;
        c = 1 + aa / c;
        if (std::fabs(c) < kTiny) c = kTiny;
        d = 1 / d;
        h *= d * c;
        aa = -(a + m) * (a + b + m) * x / ((a + m2) * (a + 1 + m2));
        d = 1 + aa * d;
        if (std::fabs(d) < kTiny) d = kTiny;
        c = 1 + aa / c;
        if (std::fabs(c) < kTiny) c = kTiny;
        d = 1 / d;
        const double step = d * c;
        h *= step;
        if (std::fabs(step - 1) < kFractionEpsilon) break;
    }
    return h;
}

// I_x(a, b).
double RegularizedBeta(double a, double b, double x) {
    if (x <= 0) return 0;
    if (x >= 1) return 1;
    const double front = std::exp(std::lgamma(a + b) - std::lgamma(a) - std::lgamma(b) +
                                  a * std::log(x) + b * std::log1p(-x));
    if (x < (a + 1) / (a + b + 2)) return front * BetaFraction(a, b, x) / a;
    return 1 - front * BetaFraction(b, a, 1 - x) / b;
}

// P(T <= t) for t >= 0.
double StudentTCdf(double t, double dof) {
    const double x = dof / (dof + t * t);
    return 1 - 0.5 * RegularizedBeta(dof / 2, 0.5, x);
}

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
    fit.ratePerYear = sxy / fit.sumSquaredYears;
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

double StudentTQuantile(double probability, double dof) {
    if (!(probability > 0.5) || !(probability < 1) || !(dof > 0))
        return std::numeric_limits<double>::quiet_NaN();
    double low = 0;
    double high = 1;
    while (StudentTCdf(high, dof) < probability) high *= 2;
    for (int i = 0; i < kBisections && high - low > 1e-12 * high; ++i) {
        const double mid = (low + high) / 2;
        (StudentTCdf(mid, dof) < probability ? low : high) = mid;
    }
    return (low + high) / 2;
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
    const double years = (std::copysign(f.limit, rate) - f.startError) / rate;
    if (years > kHorizonYears) return std::nullopt;
    return years;
}

std::optional<double> SuggestedIntervalYears(const PointForecast& f) {
    if (!f.fit.residualStandardDeviation || f.fit.samples < 2) return std::nullopt;
    const double k = BoundFactor(f);
    if (BoundWith(f, 0, k) >= f.limit) return 0.0;
    // The bound is convex in time and below the limit at 0: it crosses the limit once, if
    // at all.
    if (BoundWith(f, kHorizonYears, k) < f.limit) return std::nullopt;
    double low = 0;
    double high = kHorizonYears;
    for (int i = 0; i < kBisections && high - low > 1e-9; ++i) {
        const double mid = (low + high) / 2;
        (BoundWith(f, mid, k) < f.limit ? low : high) = mid;
    }
    return high;
}

}  // namespace calibration
