#pragma once
// The uncertainty of a reported error, evaluated as JCGM 100 (the GUM) lays out: each
// contribution as a standard uncertainty (type A from the readings' scatter, type B from
// the meter's data sheet and display), combined as the root sum of squares, and expanded by
// a coverage factor k for about 95 %: 2 when every term is known well, Student's t at the
// effective degrees of freedom (Welch-Satterthwaite) when a scatter from few readings
// weighs. The DAC's rounding to whole codes is no term here: it is part of the error that
// is measured, not of how well it is measured.

#include <cstddef>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace calibration {

// k for infinite degrees of freedom, and the coverage probability it gives a normal
// distribution.
inline constexpr double kCoverageFactor = 2;
inline constexpr double kCoverageProbability = 0.9545;
inline constexpr double kInfiniteDof = std::numeric_limits<double>::infinity();

// One line of a budget: a half-width or a standard deviation, and what divides it into a
// standard uncertainty.
struct UncertaintyTerm {
    std::string name;        // "meter accuracy", "meter resolution", ...
    std::string evaluation;  // "B, rectangular", "A, s/√n", "B, standard uncertainty as given"
    double valueVolts = 0;   // the half-width, s, or the standard uncertainty as given
    double divisor = 1;      // √3, √n or 1
    double standardVolts = 0;
    double dof = kInfiniteDof;  // ν: n - 1 for a scatter, infinite for a type B term
};

// The scatter of readings at one point.
struct Spread {
    double stddevVolts = 0;  // s
    int readings = 0;        // n
};

// A standard deviation pooled from several points' readings (JCGM 100, 4.2.4).
struct PooledStddev {
    double stddevVolts = 0;
    double dof = 0;  // the sum of n - 1
    int points = 0;
};

struct UncertaintyInputs {
    // The meter's accuracy at this reading, ± volts; nothing when no data sheet states it.
    std::optional<double> accuracyVolts;
    std::string accuracyName = "meter accuracy";
    double resolutionVolts = 0;  // one step of the meter's reading
    double stddevVolts = 0;      // s of the readings at the point
    int readings = 1;            // n
    double addedVolts = 0;       // a standard uncertainty the technician adds
    // When given, the repeatability's s comes from the channel's other points rather than
    // from this point's own readings, whose number depended on their scatter.
    std::optional<PooledStddev> pooled{};
};

struct Uncertainty {
    std::vector<UncertaintyTerm> budget;
    bool stated = false;       // false: the meter's accuracy is not stated, so neither is U
    double combinedVolts = 0;  // u_c, from the terms that are known
    double expandedVolts = 0;  // U = k u_c
    double k = kCoverageFactor;
    double effectiveDof = kInfiniteDof;  // ν_eff, whole (rounded down); infinite: k = 2
};

// ±(ppm of reading + ppm of range) at a reading, in volts.
double AccuracyVolts(double ppmOfReading, double ppmOfRange, double readingVolts,
                     double rangeVolts);

// The budget of one reported error. The repeatability term needs two readings at least
// (or a pooled s); with one it is listed as not evaluated (zero).
Uncertainty Evaluate(const UncertaintyInputs& in);

// ν_eff = u_c^4 / Σ u_i^4 / ν_i (Welch-Satterthwaite), rounded down to a whole number;
// infinite when no term with finite ν contributes.
double EffectiveDof(const std::vector<UncertaintyTerm>& budget);
// Student's t at ν for kCoverageProbability; kCoverageFactor for infinite ν.
double CoverageFactor(double dof);

// s pooled over every point but `except`; nothing when they give no degree of freedom.
std::optional<PooledStddev> PoolOthers(std::span<const Spread> points, size_t except);

// The stop rule of a point's readings: at least `least`, and then until the standard
// deviation of their mean s/√n is at most `targetVolts`.
bool ReadingsSuffice(const std::vector<double>& volts, int least, double targetVolts);

// The sample standard deviation (n - 1); 0 for fewer than two values.
double SampleStddev(const std::vector<double>& values);

}  // namespace calibration
