#include "calibration/StudentT.h"

#include <cmath>
#include <limits>

namespace calibration {
namespace {

constexpr int kMostFractionTerms = 300;
constexpr double kFractionEpsilon = 1e-15;
constexpr double kTiny = 1e-300;
constexpr int kBisections = 200;
// Beyond this many degrees of freedom the incomplete beta function loses its digits (its
// lgamma terms cancel), while the expansion below is exact to a double's precision.
constexpr double kLargeDof = 1e5;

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

// The standard normal quantile, for p > 0.5.
double NormalQuantile(double probability) {
    double low = 0;
    double high = 1;
    while (0.5 * std::erfc(-high / std::sqrt(2.0)) < probability) high *= 2;
    for (int i = 0; i < kBisections && high - low > 1e-15 * high; ++i) {
        const double mid = (low + high) / 2;
        (0.5 * std::erfc(-mid / std::sqrt(2.0)) < probability ? low : high) = mid;
    }
    return (low + high) / 2;
}

}  // namespace

double StudentTQuantile(double probability, double dof) {
    if (!(probability > 0.5) || !(probability < 1) || !(dof > 0))
        return std::numeric_limits<double>::quiet_NaN();
    if (dof > kLargeDof) {
        // Its expansion about the normal quantile in 1/ν (Cornish-Fisher).
        const double z = NormalQuantile(probability);
        const double z3 = z * z * z;
        const double z5 = z3 * z * z;
        return z + (z3 + z) / (4 * dof) + (5 * z5 + 16 * z3 + 3 * z) / (96 * dof * dof);
    }
    double low = 0;
    double high = 1;
    while (StudentTCdf(high, dof) < probability) high *= 2;
    for (int i = 0; i < kBisections && high - low > 1e-12 * high; ++i) {
        const double mid = (low + high) / 2;
        (StudentTCdf(mid, dof) < probability ? low : high) = mid;
    }
    return (low + high) / 2;
}

}  // namespace calibration
