#include "calibration/Settling.h"

#include <cmath>
#include <cstddef>

#include "calibration/StudentT.h"

namespace calibration {

std::optional<double> SettlingDrift(const std::vector<double>& volts, double targetVolts) {
    const size_t n = volts.size();
    if (n < static_cast<size_t>(kLeastDriftReadings)) return std::nullopt;
    // The readings against their place in the series, centred on its middle.
    const double middle = static_cast<double>(n - 1) / 2;
    double mean = 0;
    for (double v : volts) mean += v;
    mean /= static_cast<double>(n);
    double sxx = 0;
    double sxy = 0;
    for (size_t i = 0; i < n; ++i) {
        const double x = static_cast<double>(i) - middle;
        sxx += x * x;
        sxy += x * (volts[i] - mean);
    }
    const double slope = sxy / sxx;
    const double drift = slope * static_cast<double>(n - 1);
    if (!(std::fabs(drift) > targetVolts)) return std::nullopt;
    double residuals = 0;
    for (size_t i = 0; i < n; ++i) {
        const double r = volts[i] - mean - slope * (static_cast<double>(i) - middle);
        residuals += r * r;
    }
    const double dof = static_cast<double>(n - 2);
    const double slopeError = std::sqrt(residuals / dof / sxx);
    // Readings on a line with no scatter (a quiet meter, rounded to its resolution) drift
    // for certain.
    if (slopeError == 0 || std::fabs(slope) / slopeError > StudentTQuantile(kDriftConfidence, dof))
        return drift;
    return std::nullopt;
}

}  // namespace calibration
