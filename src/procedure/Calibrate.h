#pragma once
// One channel's automatic calibration as a transaction: as found, clear, fit, (with more
// than two fit points) the nonlinearity measured, the table from the fitted line or the map
// uploaded and read back, as left; on failure after the clear, the backup's table uploaded
// again (restore-last) unless a new one was uploaded and is to be kept.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "board/Board.h"
#include "calibration/Ranges.h"
#include "meter/Meter.h"
#include "procedure/Measure.h"

namespace procedure {

class Journal;

struct CalibrationPlan {
    const calibration::OutputRange* range = nullptr;
    std::vector<uint16_t> testCodes;
    double limitCounts = kDefaultLimitCounts;
    uint32_t settlingMs = kDefaultSettlingMs;
    double nplcAdjust = 1;
    double nplcVerify = 10;
    int fitPoints = kLeastFitPoints;  // 2: the straight line; more: a map through them
    double departureLimitCounts = kDefaultDepartureLimitCounts;
    bool keepFailed = false;
    bool acceptCleared = false;  // calibrate a channel whose backup holds no calibration
    Sampling sampling{};         // the readings at each point
    Judging judging{};           // the uncertainty and verdict of each reported error
    std::string tablePath;       // where table files are written for an upload
    std::string settlingAdvice = kDefaultSettlingAdvice;  // how to give the outputs longer
};

enum class Action {
    None,          // failed before the clear: the calibration was not touched
    Calibrated,    // converged and every as-left point passed
    Restored,      // failed after the clear; the backup is back, read back word for word
    Kept,          // failed after its upload, and the new table kept as asked
    Uncalibrated,  // failed, and even the backup's upload failed
    TrialKept,     // the new table misses the limit, but less than the backup did: kept
};
const char* ActionName(Action action);  // "none", "calibrated", ...

struct ChannelOutcome {
    std::vector<VerifyPoint> asFound;
    std::vector<VerifyPoint> asLeft;  // what stays on the board: after a restore, the backup
    std::vector<VerifyPoint> trial;   // a rolled-back trial table's own as-left points
    Fit fit;
    int fitReadings = 0;
    Linearity linearity;          // empty for the straight line
    double largestDeparture = 0;  // the map's, from the straight line (table counts)
    Action action = Action::None;
    std::string failure;  // empty when calibrated
    std::string restoreFailure;
    std::string journalFailure;    // the journal could not be written: the run must stop
    std::string tableFileFailure;  // no table file could be written: the run must stop
    std::string leftHolding;       // after a failed restore: what the channel holds, in words
    bool stopped = false;          // a stop was asked for before the upload
    bool wiring = false;           // the meter did not follow the channel: nothing was changed
    bool trialMeasured = false;    // a new table was uploaded and measured as left
    double trialWorst = 0;         // its worst as-left error (counts), before any restore
    std::string asLeftFailure;     // why the restored table could not be measured
    std::vector<std::string> settlingFaults{};  // points read again, their output not settled
    bool Passed() const { return action == Action::Calibrated; }
};

// A channel's table as backed up: the backup's file (uploaded as it is to restore it) and
// its entries.
struct BackupTable {
    std::string file;
    std::vector<uint16_t> table;
};

// The meter is already on the channel. `phase` is told each step's name; the journal (if
// any) each step that changes the channel, before and after it: a journal that cannot be
// written before a change stops the change. `stop` is asked before the clear and before the
// upload: a stop then leaves the channel untouched or gives it its backup back. Never
// throws for what the board, the meter or the disk do.
ChannelOutcome CalibrateChannel(const board::Board& board, meter::Meter& meter, uint32_t channel,
                                const CalibrationPlan& plan, const BackupTable& backup,
                                Journal* journal,
                                const std::function<void(const char* phase)>& phase,
                                const std::function<bool()>& stop = {});

}  // namespace procedure
