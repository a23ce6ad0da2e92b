#pragma once
// An asset's history read as a lab's quality system asks it: per channel and test point
// the as-found error over time, the drift per year (as found against the time since the
// point was last left), when the worst point reaches its limit, the interval that the 95 %
// bound suggests, and when the asset is due.
//
// Runs are taken one at a time, oldest first: what the drift needs of all of them is a few
// numbers per test point (`PointState`, which the store also keeps), and only the runs in
// view (the last N, since a date) keep their lines and errors for the tables and charts.

#include <QDateTime>
#include <cstdint>
#include <deque>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "calibration/Drift.h"
#include "history/RunEntry.h"

namespace history {

inline constexpr int kDefaultIntervalMonths = 12;
inline constexpr double kDaysPerYear = 365.25;
inline constexpr size_t kAllRuns = std::numeric_limits<size_t>::max();

struct Observation {
    QDateTime when;  // UTC
    double errorCounts = 0;
};

// What the drift of one test point needs of every run before: all there is to know of a
// point's past, whatever the number of runs.
struct PointState {
    uint32_t channel = 0;
    uint32_t code = 0;
    double nominalVolts = 0;
    double limitCounts = 0;  // the last run's
    int64_t found = 0;       // as-found observations
    QDateTime lastFoundWhen;
    double lastFoundCounts = 0;
    // Where it was last left; invalid: not left, or changed since (restored) to an unknown
    // error.
    QDateTime leftWhen;
    double leftCounts = 0;
    calibration::DriftSums drift;
};
using PointKey = std::pair<uint32_t, uint32_t>;  // channel, code
using PointStates = std::map<PointKey, PointState>;

// The run taken into the states: its as-found points paired with where each was left, then
// where it leaves them.
void AddRun(PointStates& states, const RunEntry& run);
// Whether a run sets the asset's last calibration: an auto or desktop run that measured a
// channel as left.
bool Calibrates(const RunEntry& run);

struct PointHistory {
    uint32_t code = 0;
    double nominalVolts = 0;
    double limitCounts = 0;  // the last run's
    int64_t found = 0;       // as-found observations over all runs
    std::optional<double> lastFound;
    // The runs in view only.
    std::vector<Observation> asFound;
    std::vector<Observation> asLeft;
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

// Which date makes an asset due: the interval's after its last calibration, or the date
// its worst point is predicted to reach its limit, whichever is earlier.
enum class DueBy { Never, Interval, PredictedLimit };

struct AssetHistory {
    std::string asset;
    int64_t totalRuns = 0;
    std::vector<RunLine> runs;  // in view, oldest first
    std::vector<ChannelHistory> channels;
    QDateTime lastCalibration;  // invalid: never calibrated (auto or desktop)
    std::string lastVerdict;    // the last calibration's, the worst of its channels
    int intervalMonths = kDefaultIntervalMonths;
    QDate intervalDue;  // invalid: never calibrated
    QDate limitDue;     // the earliest predicted limit date; invalid: none predicted
    QDate due;          // the earlier of the two; invalid: never calibrated, so due now
    DueBy dueBy = DueBy::Never;
};

// Which runs keep their lines and errors: the last `lastRuns` of those started at or after
// `since` (invalid: all).
struct View {
    size_t lastRuns = kAllRuns;
    QDateTime since;
};

// Runs taken one at a time, oldest first; Finish gives the history.
class Analyser {
  public:
    Analyser(std::string asset, int intervalMonths, View view = {});
    void Add(const RunEntry& run);
    // An asset whose states the store kept: the runs before come as those states, and only
    // the runs in view are shown, not added again.
    void Seed(PointStates states, int64_t runs, const QDateTime& lastCalibration,
              std::string lastVerdict);
    void Show(const RunEntry& run);
    AssetHistory Finish() const;

  private:
    struct Seen {
        size_t run;  // the ordinal of the run in view that saw it
        Observation o;
    };
    struct Recent {
        std::deque<Seen> asFound, asLeft;
    };
    std::string asset_;
    int intervalMonths_;
    View view_;
    PointStates states_;
    std::map<PointKey, Recent> recent_;
    std::deque<RunLine> lines_;
    size_t inView_ = 0;
    int64_t total_ = 0;
    QDateTime lastCalibration_;
    std::string lastVerdict_;
};

// The history from the states alone (no run in view): what the due list needs, which
// needs no suggested intervals (`intervals` false: their search is the costly part).
AssetHistory FromStates(const std::string& asset, const PointStates& states,
                        const QDateTime& lastCalibration, int64_t runs, int intervalMonths,
                        bool intervals = true);

// Runs oldest first, as the store gives them, every one in view.
AssetHistory Analyse(const std::string& asset, const std::vector<RunEntry>& runs,
                     int intervalMonths);

// The date the interval in use makes an asset due after its last calibration.
QDate DueDate(const QDateTime& lastCalibration, int intervalMonths);
// A run's instant from its ISO 8601 text (UTC when it names no offset); invalid when none.
QDateTime ParseInstant(const std::string& iso);
// The worst of a run's channel verdicts ("fail" over "conditional pass" over "pass").
std::string WorstVerdict(const RunEntry& run);

}  // namespace history
