#pragma once
// The uncertainty of a reported error, evaluated as JCGM 100 (the GUM) lays out: each
// contribution as a standard uncertainty (type A from the readings' scatter, type B from
// the meter's data sheet and display), combined as the root sum of squares, and expanded by
// a coverage factor k = 2. The DAC's rounding to whole codes is no term here: it is part of
// the error that is measured, not of how well it is measured.

#include <optional>
#include <string>
#include <vector>

namespace calibration {

inline constexpr double kCoverageFactor = 2;

// One line of a budget: a half-width or a standard deviation, and what divides it into a
// standard uncertainty.
struct UncertaintyTerm {
    std::string name;        // "meter accuracy", "meter resolution", ...
    std::string evaluation;  // "B, rectangular", "A, s/√n", "B, standard uncertainty as given"
    double valueVolts = 0;   // the half-width, s, or the standard uncertainty as given
    double divisor = 1;      // √3, √n or 1
    double standardVolts = 0;
};

struct UncertaintyInputs {
    // The meter's accuracy at this reading, ± volts; nothing when no data sheet states it.
    std::optional<double> accuracyVolts;
    std::string accuracyName = "meter accuracy";
    double resolutionVolts = 0;  // one step of the meter's reading
    double stddevVolts = 0;      // s of the readings at the point
    int readings = 1;            // n
    double addedVolts = 0;       // a standard uncertainty the technician adds
};

struct Uncertainty {
    std::vector<UncertaintyTerm> budget;
    bool stated = false;       // false: the meter's accuracy is not stated, so neither is U
    double combinedVolts = 0;  // u_c, from the terms that are known
    double expandedVolts = 0;  // U = k u_c
    double k = kCoverageFactor;
};

// ±(ppm of reading + ppm of range) at a reading, in volts.
double AccuracyVolts(double ppmOfReading, double ppmOfRange, double readingVolts,
                     double rangeVolts);

// The budget of one reported error. The repeatability term needs two readings at least;
// with one it is listed as not evaluated (zero).
Uncertainty Evaluate(const UncertaintyInputs& in);

// The sample standard deviation (n - 1); 0 for fewer than two values.
double SampleStddev(const std::vector<double>& values);

}  // namespace calibration
