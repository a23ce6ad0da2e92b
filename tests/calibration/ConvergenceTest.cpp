// When the end-point fit's confirming passes are done: every edge of the decision, and what
// counts as no move on a meter whose resolution is coarser than 0.1 count.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>

#include "calibration/Convergence.h"
#include "calibration/Ranges.h"

namespace calibration {
namespace {

// The cases show a threshold of 0.1 count, unless the meter's step is coarser. The step works out
// to a millionth of the meter range: on 10 V that is 10 µV, and 0-5 spreads 65535 counts over 5 V,
// giving 1e-5 × 65535 / 5 = 0.13107 count. A 100 V range gives ten times that.
TEST(Convergence, NoMoveIsATenthOfACountOrTheMetersStep) {
    struct Case {
        const char* range;
        double meterRangeVolts;
        double within;
    };
    const Case cases[] = {
        {"pm10", 10, 0.1},      // 10 uV is 0.033 count of 20 V
        {"0-10", 10, 0.1},      // 0.066 count
        {"0-5", 10, 0.131070},  // 10 uV is 0.13 count of 5 V: the meter's step
        {"0-5", 100, 1.310700}, {"pm5", 1, 0.1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.range) + " on " + std::to_string(c.meterRangeVolts) + " V");
        EXPECT_NEAR(ConvergedWithinCounts(*FindRange(c.range), c.meterRangeVolts), c.within, 1e-9);
    }
}

TEST(Convergence, EachPassDecidesStopAverageOrGoOn) {
    // Taking the threshold from a real range puts the boundary cases on a value above 0.1.
    const double meterStep = ConvergedWithinCounts(*FindRange("0-5"), 10);  // 0.13 count
    // The smallest double above 0.1, which shows the threshold is inclusive.
    const double justAbove = std::nextafter(0.1, 1.0);
    // These are the current pass's codes in every case; only before varies.
    const EndCodes codes{584, 65073};
    struct Case {
        const char* what;
        double move;
        double within;
        bool clipped;
        std::optional<EndCodes> before;
        FitStep step;
        bool converged;
    };
    // A move within the threshold converges even when the codes repeat, so that test comes first.
    // Otherwise codes within one of the previous pass at each end mean noise: NoiseLimited up to
    // 0.5 count, TooNoisy above it. Codes two off, or no previous pass, go on. Clipping keeps the
    // step but clears converged.
    const Case cases[] = {
        {"exactly 0.1 count", 0.1, 0.1, false, std::nullopt, FitStep::Converged, true},
        {"just over 0.1 count", justAbove, 0.1, false, std::nullopt, FitStep::GoOn, false},
        {"no move at all", 0, 0.1, false, codes, FitStep::Converged, true},
        {"within the meter's step", meterStep, meterStep, false, std::nullopt, FitStep::Converged,
         true},
        {"just over the meter's step", std::nextafter(meterStep, 1.0), meterStep, false,
         std::nullopt, FitStep::GoOn, false},
        {"converged but clipped", 0.05, 0.1, true, std::nullopt, FitStep::Converged, false},
        // The codes of the pass before, or their neighbours: the move is the noise.
        {"same codes", 0.3, 0.1, false, codes, FitStep::NoiseLimited, true},
        {"neighbours", 0.3, 0.1, false, EndCodes{585, 65072}, FitStep::NoiseLimited, true},
        {"neighbour at one end", 0.3, 0.1, false, EndCodes{583, 65073}, FitStep::NoiseLimited,
         true},
        {"two codes off at the low end", 0.3, 0.1, false, EndCodes{586, 65073}, FitStep::GoOn,
         false},
        {"two codes off at the high end", 0.3, 0.1, false, EndCodes{584, 65071}, FitStep::GoOn,
         false},
        {"no pass before", 0.3, 0.1, false, std::nullopt, FitStep::GoOn, false},
        {"noise of exactly 0.5 count", 0.5, 0.1, false, codes, FitStep::NoiseLimited, true},
        {"noise just over 0.5 count", std::nextafter(0.5, 1.0), 0.1, false, codes,
         FitStep::TooNoisy, false},
        {"a move over 0.5 count elsewhere", 0.8, 0.1, false, EndCodes{600, 65000}, FitStep::GoOn,
         false},
        {"noise-limited but clipped", 0.3, 0.1, true, codes, FitStep::NoiseLimited, false},
        {"too noisy and clipped", 2, 0.1, true, codes, FitStep::TooNoisy, false},
        {"a large move", 40, 0.1, false, std::nullopt, FitStep::GoOn, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const FitDecision d = DecideFitPass({.moveCounts = c.move,
                                             .convergedWithin = c.within,
                                             .clipped = c.clipped,
                                             .codes = codes,
                                             .before = c.before});
        EXPECT_EQ(d.step, c.step);
        EXPECT_EQ(d.converged, c.converged);
    }
    // Codes at the two ends of the scale are no neighbours of each other.
    const FitDecision far = DecideFitPass({.moveCounts = 0.3,
                                           .convergedWithin = 0.1,
                                           .codes = EndCodes{0, 0xFFFF},
                                           .before = EndCodes{0xFFFF, 0}});
    // 0 and 0xFFFF are 0xFFFF apart, because the distance does not wrap around the scale.
    EXPECT_EQ(far.step, FitStep::GoOn);
}

}  // namespace
}  // namespace calibration
