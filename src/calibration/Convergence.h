#pragma once
// When the confirming passes of the end-point fit are done. Each pass measures at the end
// points of the one before and corrects them; what it moved them by, and at which codes,
// decides whether to take its end points and stop, average it with the pass before and
// stop, or measure once more.

#include <cstdint>
#include <optional>
#include <utility>

#include "calibration/Ranges.h"

namespace calibration {

// A confirming pass that moves neither end point by more than this has converged, unless
// one step of the meter's resolution is coarser: a movement the meter cannot see is none.
inline constexpr double kConvergedCounts = 0.1;
// A 6 1/2-digit meter resolves one part in 10^6 of its range (10 uV on its 10 V range:
// 0.13 count of a 0-5 V output).
inline constexpr double kMeterResolutionOfRange = 1e-6;
// A pass that drove the codes of the one before, or their neighbours, can only differ from
// it by the readings' noise (the output is a straight line over a code): another pass would
// only draw the noise again. Up to this much, its move is taken for that noise and the two
// passes are averaged; beyond it the readings are too noisy for a fit.
inline constexpr double kMostNoiseMoveCounts = 0.5;

// What counts as no move, in counts of `range`, read on a meter range of `meterRangeVolts`:
// kConvergedCounts, or one step of the meter's resolution when that is coarser.
double ConvergedWithinCounts(const OutputRange& range, double meterRangeVolts);

// The raw codes a pass drove at the low and at the high end point.
using EndCodes = std::pair<uint16_t, uint16_t>;

struct FitPass {
    double moveCounts = 0;  // the most either end point moved
    double convergedWithin = kConvergedCounts;
    bool clipped = false;  // an end point lay outside the raw codes and was kept within
    EndCodes codes{};
    std::optional<EndCodes> before{};  // the codes of the confirming pass before, if any
};

enum class FitStep {
    GoOn,          // take the pass's end points and measure again
    TooNoisy,      // the same; but the move, at the codes before, was noise beyond its limit
    Converged,     // take the pass's end points: done
    NoiseLimited,  // average the pass's end points with those before: done
};

struct FitDecision {
    FitStep step = FitStep::GoOn;
    bool converged = false;  // done, and the end points within the raw codes
};

FitDecision DecideFitPass(const FitPass& pass);

}  // namespace calibration
