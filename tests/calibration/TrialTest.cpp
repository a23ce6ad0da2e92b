// The two rules around a trial table: the wiring check before anything is cleared, and what
// stays on the channel once the trial is measured.
#include <gtest/gtest.h>

#include "calibration/Fit.h"
#include "calibration/Trial.h"

namespace calibration {
namespace {

// FollowsCodes is true only when the measured difference has the nominal's sign and lies within 10
// % of it. For 19.6, a ratio of 1.099 passes, while 1.101 and 0.899 fail. A falling nominal span
// works the same way.
TEST(FollowsCodes, WithinATenthOfTheNominalDifferenceAndTheSameWay) {
    struct Case {
        const char* what;
        double nominal, measured;
        bool follows;
    } cases[] = {
        {"exact", 19.6, 19.6, true},
        {"a few counts of gain error", 19.6, 19.6 * 1.001, true},
        {"just within a tenth", 19.6, 19.6 * 1.099, true},
        {"just beyond a tenth", 19.6, 19.6 * 1.101, false},
        {"a tenth short", 19.6, 19.6 * 0.899, false},
        {"an output that stands still (another board's)", 19.6, 0.000003, false},
        {"the other way (leads reversed)", 19.6, -19.6, false},
        {"a falling span followed", -9.8, -9.81, true},
        {"a falling span not followed", -9.8, 9.8, false},
    };
    for (const Case& c : cases) EXPECT_EQ(FollowsCodes(c.nominal, c.measured), c.follows) << c.what;
}

// The initializers follow the case descriptions: fault, within the limit, keep-failed, trial
// error, backup error. Within the limit and with no fault, the result is Calibrated. Beyond the
// limit, a trial error no worse than the backup's is kept, since a tie keeps the trial. A worse
// one is rolled back unless keep-failed is set. A fault rolls back even a smaller error unless
// keep-failed is set.
TEST(ChooseAfterTrial, TheSmallerErrorStaysUnlessAFaultDecides) {
    struct Case {
        const char* what;
        TrialFacts facts;
        TrialChoice choice;
    } cases[] = {
        {"within the limit", {false, true, false, 0.4, 3.0}, TrialChoice::Calibrated},
        {"within, keep-failed irrelevant", {false, true, true, 0.4, 3.0}, TrialChoice::Calibrated},
        {"beyond, better than the backup", {false, false, false, 1.3, 3.0}, TrialChoice::TrialKept},
        {"beyond, as bad as the backup", {false, false, false, 3.0, 3.0}, TrialChoice::TrialKept},
        {"beyond, worse than the backup", {false, false, false, 3.1, 3.0}, TrialChoice::RolledBack},
        {"beyond, worse, kept as asked", {false, false, true, 9.0, 3.0}, TrialChoice::KeptAsAsked},
        {"a fault, smaller error", {true, true, false, 0.2, 3.0}, TrialChoice::RolledBack},
        {"a fault, kept as asked", {true, true, true, 0.2, 3.0}, TrialChoice::KeptAsAsked},
    };
    for (const Case& c : cases) EXPECT_EQ(ChooseAfterTrial(c.facts), c.choice) << c.what;
}

}  // namespace
}  // namespace calibration
