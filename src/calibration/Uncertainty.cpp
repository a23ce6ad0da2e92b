#include "calibration/Uncertainty.h"

#include <cmath>
#include <numeric>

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
    u.stated = in.accuracyVolts.has_value();
    u.budget.push_back({in.accuracyName, "B, rectangular", in.accuracyVolts.value_or(0), kSqrt3,
                        in.accuracyVolts.value_or(0) / kSqrt3});
    // A reading lies within half a step of what the meter shows.
    const double halfStep = in.resolutionVolts / 2;
    u.budget.push_back(
        {"meter resolution (half a step)", "B, rectangular", halfStep, kSqrt3, halfStep / kSqrt3});
    if (in.readings >= 2) {
        const double rootN = std::sqrt(static_cast<double>(in.readings));
        u.budget.push_back({"repeatability of " + std::to_string(in.readings) + " readings",
                            "A, s/√n", in.stddevVolts, rootN, in.stddevVolts / rootN});
    } else {
        u.budget.push_back({"repeatability (one reading: not evaluated)", "A", 0, 1, 0});
    }
    if (in.addedVolts > 0)
        u.budget.push_back({"added by the technician", "B, standard uncertainty as given",
                            in.addedVolts, 1, in.addedVolts});
    double sum = 0;
    for (const UncertaintyTerm& t : u.budget) sum += t.standardVolts * t.standardVolts;
    u.combinedVolts = std::sqrt(sum);
    u.expandedVolts = u.k * u.combinedVolts;
    return u;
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
