#pragma once
// What stays on a channel once a new table (the trial) has been uploaded and measured as
// left, against its backup, which was measured as found.

namespace calibration {

enum class TrialChoice {
    Calibrated,   // within the limit, no fault: the new table stays
    KeptAsAsked,  // it failed, and the technician asked to keep failed tables
    TrialKept,    // beyond the limit only, and no worse than the backup: it stays
    RolledBack,   // anything else: the backup goes back
};

struct TrialFacts {
    bool fault = false;        // a failure other than the limit (a meter error, no fit, ...)
    bool withinLimit = false;  // every as-left point within the limit
    bool keepFailed = false;
    double trialWorstCounts = 0;   // the worst as-left error of the new table
    double backupWorstCounts = 0;  // the worst as-found error of the backup's table
};

TrialChoice ChooseAfterTrial(const TrialFacts& facts);

}  // namespace calibration
