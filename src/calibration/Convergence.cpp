/*
 * Judges each confirming pass: a move within the no-move threshold stops it, and otherwise a
 * repeat of the codes before stops as noise or fails as too noisy.
 */
#include "calibration/Convergence.h"

#include <algorithm>
#include <cstdlib>

#include "calibration/Counts.h"

namespace calibration {
namespace {

constexpr int kNeighbour = 1;  // a code next to the one before

bool SameOrNeighbour(uint16_t a, uint16_t b) {
    return std::abs(int{a} - int{b}) <= kNeighbour;
}

}  // namespace

double ConvergedWithinCounts(const OutputRange& range, double meterRangeVolts) {
    // Example: a 0-5 V range read on a 10 V meter range gives 10 uV / 76 uV, about 0.13 count,
    // above kConvergedCounts.
    const double countVolts = (range.MaxVolts() - range.MinVolts()) / kLastCode;
    return std::max(kConvergedCounts, meterRangeVolts * kMeterResolutionOfRange / countVolts);
}

FitDecision DecideFitPass(const FitPass& pass) {
    if (pass.moveCounts <= pass.convergedWithin) return {FitStep::Converged, !pass.clipped};
    // Without a pass before, a pass that has not converged always goes on.
    const bool sameCodes = pass.before && SameOrNeighbour(pass.codes.first, pass.before->first) &&
                           SameOrNeighbour(pass.codes.second, pass.before->second);
    if (!sameCodes) return {FitStep::GoOn, false};
    if (pass.moveCounts <= kMostNoiseMoveCounts) return {FitStep::NoiseLimited, !pass.clipped};
    return {FitStep::TooNoisy, false};
}

}  // namespace calibration
