#include "calibration/Trial.h"

namespace calibration {

TrialChoice ChooseAfterTrial(const TrialFacts& facts) {
    if (!facts.fault && facts.withinLimit) return TrialChoice::Calibrated;
    if (facts.keepFailed) return TrialChoice::KeptAsAsked;
    // Both tables were measured the same way; of two that miss, the smaller error stays, and
    // a tie keeps the trial, whose fit is the fresher measurement.
    if (!facts.fault && facts.trialWorstCounts <= facts.backupWorstCounts)
        return TrialChoice::TrialKept;
    return TrialChoice::RolledBack;
}

}  // namespace calibration
