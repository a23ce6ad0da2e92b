#pragma once
// One channel's automatic calibration as a transaction: as found, clear, fit, (with more
// than two fit points) the nonlinearity measured, the table from the fitted line or the map
// uploaded and read back, as left; on failure after the clear, the backup's table uploaded
// again (restore-last) unless a new one was uploaded and is to be kept.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Board.h"
#include "Measure.h"
#include "Meter.h"
#include "Ranges.h"

namespace procedure {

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
    std::string tablePath;  // where table files are written for an upload
};

enum class Action {
    None,          // failed before the clear: the calibration was not touched
    Calibrated,    // converged and every as-left point passed
    Restored,      // failed after the clear; the backup is back, read back word for word
    Kept,          // failed after its upload, and the new table kept as asked
    Uncalibrated,  // failed, and even the backup's upload failed
};
const char* ActionName(Action action);  // "none", "calibrated", ...

struct ChannelOutcome {
    std::vector<VerifyPoint> asFound;
    std::vector<VerifyPoint> asLeft;
    Fit fit;
    int fitReadings = 0;
    Linearity linearity;          // empty for the straight line
    double largestDeparture = 0;  // the map's, from the straight line (table counts)
    Action action = Action::None;
    std::string failure;  // empty when calibrated
    std::string restoreFailure;
    bool Passed() const { return action == Action::Calibrated; }
};

// The meter is already on the channel. `backup` is the channel's table as backed up;
// `phase` is told each step's name. Never throws for what the board or the meter do.
ChannelOutcome CalibrateChannel(const board::Board& board, meter::Meter& meter, uint32_t channel,
                                const CalibrationPlan& plan, const std::vector<uint16_t>& backup,
                                const std::function<void(const char* phase)>& phase);

}  // namespace procedure
