#pragma once
// An asset's history read as a lab's quality system asks it: per channel and test point
// the as-found error over time, the drift per year (as found against the time since the
// point was last left), when the worst point reaches its limit, the interval that the 95 %
// bound suggests, and when the asset is due.

#include <QDateTime>
#include <optional>
#include <string>
#include <vector>

#include "calibration/Drift.h"
#include "history/RunEntry.h"

namespace history {

inline constexpr int kDefaultIntervalMonths = 12;
inline constexpr double kDaysPerYear = 365.25;

struct Observation {
    QDateTime when;  // UTC
    double errorCounts = 0;
};

struct PointHistory {
    uint32_t code = 0;
    double nominalVolts = 0;
    double limitCounts = 0;  // the last run's
    std::vector<Observation> asFound;
    std::vector<Observation> asLeft;
    std::vector<calibration::DriftSample> samples;
    std::optional<calibration::DriftFit> fit;
    // From the last as-left: when it reaches the limit, and the suggested interval.
    std::optional<double> yearsToLimit;
    std::optional<double> intervalYears;
    QDateTime limitDate;  // invalid: not within the horizon
};

struct ChannelHistory {
    uint32_t channel = 0;
    std::vector<PointHistory> points;  // by code
    // The point that reaches its limit first, and the shortest suggested interval.
    std::optional<size_t> worst;
    std::optional<double> intervalYears;
};

struct RunLine {
    QDateTime when;
    std::string command;
    std::string certificateNumber;
    std::string boardName;
    std::string bench;
    std::string technician;
    std::string verdict;  // "pass", "fail", ...: the worst of its channels
};

struct AssetHistory {
    std::string asset;
    std::vector<RunLine> runs;
    std::vector<ChannelHistory> channels;
    QDateTime lastCalibration;  // invalid: never calibrated (auto or desktop)
    int intervalMonths = kDefaultIntervalMonths;
    QDate due;  // invalid: never calibrated, so due now
};

// Runs oldest first, as the store gives them.
AssetHistory Analyse(const std::string& asset, const std::vector<RunEntry>& runs,
                     int intervalMonths);

// The date the interval in use makes an asset due after its last calibration.
QDate DueDate(const QDateTime& lastCalibration, int intervalMonths);
// A run's instant from its ISO 8601 text (UTC when it names no offset); invalid when none.
QDateTime ParseInstant(const std::string& iso);

}  // namespace history
