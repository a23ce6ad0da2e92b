/*
 * Builds an uncertainty budget as a list of terms and then reduces it. Evaluate appends the
 * accuracy, resolution, repeatability and any added term, and sums their squared standard
 * uncertainties. It then passes the same list to EffectiveDof, and CoverageFactor turns that
 * result into k. PoolOthers and SampleStddev supply the repeatability inputs, and ReadingsSuffice
 * decides when a point's readings stop.
 */
#include "calibration/Uncertainty.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "calibration/StudentT.h"

namespace calibration {
namespace {
constexpr double kPpm = 1e-6;
const double kSqrt3 = std::sqrt(3.0);
}  // namespace

double AccuracyVolts(double ppmOfReading, double ppmOfRange, double readingVolts,
                     double rangeVolts) {
    return (ppmOfReading * std::fabs(readingVolts) + ppmOfRange * std::fabs(rangeVolts)) * kPpm;
}

Uncertainty Evaluate(const UncertaintyInputs& in) {
    Uncertainty u;
    // A missing accuracy still adds a line, valued at zero, so the budget keeps its layout and u_c
    // covers only the known terms.
    u.stated = in.accuracyVolts.has_value();
    u.budget.push_back({in.accuracyName, "B, rectangular", in.accuracyVolts.value_or(0), kSqrt3,
                        in.accuracyVolts.value_or(0) / kSqrt3});
    // A reading lies within half a step of what the meter shows.
    const double halfStep = in.resolutionVolts / 2;
    u.budget.push_back(
        {"meter resolution (half a step)", "B, rectangular", halfStep, kSqrt3, halfStep / kSqrt3});
    const double rootN = std::sqrt(static_cast<double>(std::max(in.readings, 1)));
    // A pooled s takes precedence over the point's own readings, and it brings its pooled degrees
    // of freedom instead of n - 1.
    if (in.pooled) {
        u.budget.push_back({"repeatability of " + std::to_string(in.readings) +
                                " readings, s pooled from the channel's " +
                                std::to_string(in.pooled->points) + " other points",
                            "A, pooled s/√n", in.pooled->stddevVolts, rootN,
                            in.pooled->stddevVolts / rootN, in.pooled->dof});
    } else if (in.readings >= 2) {
        u.budget.push_back({"repeatability of " + std::to_string(in.readings) + " readings",
                            "A, s/√n", in.stddevVolts, rootN, in.stddevVolts / rootN,
                            static_cast<double>(in.readings - 1)});
    } else {
        // Zero with infinite ν: it adds nothing to u_c and EffectiveDof skips it.
        u.budget.push_back({"repeatability (one reading: not evaluated)", "A", 0, 1, 0});
    }
    if (in.addedVolts > 0)
        u.budget.push_back({"added by the technician", "B, standard uncertainty as given",
                            in.addedVolts, 1, in.addedVolts});
    double sum = 0;
    for (const UncertaintyTerm& t : u.budget) sum += t.standardVolts * t.standardVolts;
    u.combinedVolts = std::sqrt(sum);
    u.effectiveDof = EffectiveDof(u.budget);
    u.k = CoverageFactor(u.effectiveDof);
    u.expandedVolts = u.k * u.combinedVolts;
    return u;
}

double EffectiveDof(const std::vector<UncertaintyTerm>& budget) {
    double combined = 0;
    double weighted = 0;
    for (const UncertaintyTerm& t : budget) {
        const double u2 = t.standardVolts * t.standardVolts;
        combined += u2;
        // Type B terms (infinite ν) and zero terms count in u_c but not in the denominator.
        if (std::isfinite(t.dof) && t.dof > 0 && u2 > 0) weighted += u2 * u2 / t.dof;
    }
    if (!(weighted > 0)) return kInfiniteDof;
    // Example: two terms of 1 V, the second with ν = 4, give u_c² = 2 and Σ = 1/4, so ν_eff = 4 /
    // 0.25 = 16.
    return std::floor(combined * combined / weighted);
}

double CoverageFactor(double dof) {
    if (!std::isfinite(dof)) return kCoverageFactor;
    // The two-sided 95.45 % becomes the one-sided 0.97725. ν is raised to 1 because flooring can
    // give 0, where the quantile would be NaN.
    return StudentTQuantile(1 - (1 - kCoverageProbability) / 2, std::max(dof, 1.0));
}

std::optional<PooledStddev> PoolOthers(std::span<const Spread> points, size_t except) {
    PooledStddev pooled;
    double sum = 0;
    for (size_t i = 0; i < points.size(); ++i) {
        // Points with fewer than two readings have no scatter and add no degree of freedom.
        if (i == except || points[i].readings < 2) continue;
        const double dof = points[i].readings - 1;
        sum += dof * points[i].stddevVolts * points[i].stddevVolts;
        pooled.dof += dof;
        ++pooled.points;
    }
    if (pooled.dof <= 0) return std::nullopt;
    pooled.stddevVolts = std::sqrt(sum / pooled.dof);
    return pooled;
}

bool ReadingsSuffice(const std::vector<double>& volts, int least, double targetVolts) {
    const auto n = static_cast<int>(volts.size());
    // least is taken as at least 1, so an empty series never suffices. A single reading has s = 0,
    // so it passes once least allows.
    return n >= std::max(least, 1) &&
           SampleStddev(volts) / std::sqrt(static_cast<double>(n)) <= targetVolts;
}

double SampleStddev(const std::vector<double>& values) {
    if (values.size() < 2) return 0;
    const double n = static_cast<double>(values.size());
    const double mean = std::accumulate(values.begin(), values.end(), 0.0) / n;
    double sum = 0;
    for (double v : values) sum += (v - mean) * (v - mean);
    return std::sqrt(sum / (n - 1));
}

}  // namespace calibration
